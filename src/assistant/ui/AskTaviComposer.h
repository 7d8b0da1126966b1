#pragma once

#include "core/OwnedTasks.h"
#include "transcription/TranscriptionClient.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace tz {

class AskVoiceRecorder;

// The draft of a message to the assistant and its voice dictation: a recorded
// voice message is transcribed by the server and appended to the draft. It
// never sends anything itself. Main thread only.
class AskTaviComposer final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // A signed-in account of the app edition.
        std::function<bool()> canDictate;
        // Whether the app may use the microphone (asking the user when undecided).
        std::function<QCoro::Task<bool>()> requestMicrophonePermission;
        // The alert that sends the user to the microphone permission.
        std::function<void()> showMicrophoneAlert;
        // Uploads a recording with its whole seconds (the account's token, the
        // room server and the account's provider are the caller's).
        std::function<QCoro::Task<TranscribeResponse>(QString file, int seconds, std::stop_token)> transcribe;
    };

    static inline const QString kNeedsAccount = QStringLiteral("Voice input needs an Zorvik account.");
    static inline const QString kMicrophoneRequired = QStringLiteral(
        "Microphone access is required for voice input. Allow it in your desktop's privacy settings.");
    static inline const QString kNoSpeech = QStringLiteral("No speech was recognized. Try again.");

    AskTaviComposer(AskVoiceRecorder& recorder, Services services, QObject* parent = nullptr);
    ~AskTaviComposer() override;

    const QString& draft() const { return draft_; }
    void setDraft(const QString& text);
    bool isTranscribing() const { return isTranscribing_; }
    const std::optional<QString>& voiceError() const { return voiceError_; }
    AskVoiceRecorder& recorder() const { return recorder_; }

    void beginRecording();
    void finishRecording();
    void clearDraft();
    void abortRecording();

signals:
    void changed();

private:
    QCoro::Task<void> askPermission(quint64 generation, std::stop_token stop);
    QCoro::Task<void> transcribe(QString file, int seconds, quint64 generation, std::stop_token stop);
    void setTranscribing(bool on);
    void setVoiceError(std::optional<QString> error);

    AskVoiceRecorder& recorder_;
    Services services_;
    QString draft_;
    bool isTranscribing_ = false;
    std::optional<QString> voiceError_;
    quint64 voiceGeneration_ = 0;
    bool isRequestingMicPermission_ = false;
    OwnedTasks tasks_{"ask-composer"};
};

// The recognised text of a reply: trimmed segment texts, empty ones dropped, joined by one space.
QString recognizedText(const TranscribeResponse& response);

}  // namespace tz
