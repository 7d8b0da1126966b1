#pragma once

#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/SerialQueue.h"
#include "transcription/OnDeviceTranscriber.h"
#include "transcription/ondevice/SpeechEngine.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tz {
class LiveAudioSpool;
}

namespace tz::ondevice {

// The engine's errors; what() is the text shown to the user.
class LocalTranscriberError : public std::runtime_error {
public:
    enum class Code { notPrepared, emptyAudio, modelNotInstalled, modelLoadFailed };
    explicit LocalTranscriberError(Code code);
    Code code() const { return code_; }
    static const char* text(Code code);

private:
    Code code_;
};

// Which model operation owns the loaded models right now.
struct LocalModelTransitionGate {
    enum class Operation { prepare, unload };
    std::optional<Operation> operation;
};

// A timed line of the live transcript.
struct LiveTranscriptLine {
    double startSec = 0;
    QString text;
    bool operator==(const LiveTranscriptLine&) const = default;
};

// The on-device transcriber: owns the recognizer and the diarizer (loaded in
// the speech engine only while something needs them), transcribes whole files
// and the live mix of a recording, and builds speaker-labelled transcripts.
// Runs on the main thread; appendMixedAudio() runs on serialQueue().
class LocalTranscriber final : public QObject, public OnDeviceTranscriber {
    Q_OBJECT
public:
    enum class Stage { loadingModels, loadingAudio, transcribing, diarizing };
    using StageCallback = std::function<void(Stage)>;
    using ProgressCallback = std::function<void(std::optional<double> fraction, QString label)>;

    // Where the model files live and how they get there.
    struct ModelFiles {
        std::function<bool()> isInstalled;        // the ready marker and the model file are there
        std::function<QString()> modelFilePath;   // the recognizer's model file
        std::function<QString()> modelsFolder;    // the folder holding everything downloaded
        std::function<QString()> readyMarkerPath; // written once both models have loaded
        // Fetches the model file, reporting its completed fraction; throws on failure.
        std::function<QCoro::Task<void>(std::function<void(double)>)> download;
    };

    static constexpr std::size_t kWindowSamples = 480000;        // 30 s
    static constexpr std::size_t kSnapshotTailMinimum = 80000;   // 5 s
    static constexpr std::size_t kSpoolReadCap = 345600000;      // 6 h
    static constexpr float kBetweenWordThreshold = 0.15f;
    static constexpr double kMergeGapSec = 1.5;

    LocalTranscriber(std::shared_ptr<SpeechEngine> engine, ModelFiles files, Clock& clock = Clock::system());
    ~LocalTranscriber() override;

    // ---- models ----
    bool isModelInstalled() const override;
    QCoro::Task<void> prepare(ProgressCallback onProgress) override;
    QCoro::Task<void> unload() override;
    QCoro::Task<void> deleteModels() override;
    // The compute plans tried in order; only the CPU back end is built.
    static std::vector<QString> whisperComputePlan(bool preferAccelerator);
    bool recognizerLoaded() const { return recognizer_; }
    bool diarizerLoaded() const { return diarizer_; }
    std::optional<LocalModelTransitionGate::Operation> gateOperation() const { return gate_.operation; }

    // ---- files ----
    QCoro::Task<LocalTranscript> transcribeFile(QString filePath, std::optional<QString> language) override;
    QCoro::Task<LocalTranscript> transcribeFile(QString filePath, std::optional<QString> language,
                                                StageCallback onStage);
    static RecognitionOptions recognitionOptions(const std::optional<QString>& language);
    static DiarizationOptions diarizationOptions();
    static Transcript buildSegments(const SpeakerSegmentLists& lists);

    // ---- live ----
    SerialQueue& serialQueue() { return queue_; }
    QCoro::Task<void> beginLive(std::optional<QString> language);
    void appendMixedAudio(const std::vector<float>& chunk);
    QCoro::Task<LocalTranscript> finishLive() override;
    QCoro::Task<LocalTranscript> finishLive(StageCallback onStage);
    QCoro::Task<std::vector<LiveTranscriptLine>> liveTranscriptSnapshot();
    QCoro::Task<void> discardLive();
    static std::vector<LiveTranscriptLine> flattenLines(const std::vector<RecognitionResult>& results);

    // Tests shorten decoding (random-weight models never end a window by themselves).
    void setRecognitionTuningForTesting(std::function<void(RecognitionOptions&)> tune);

private:
    struct LiveSession;
    class ModelUse;

    QCoro::Task<void> loadRecognizer();
    QCoro::Task<std::optional<RecognitionResult>> transcribeSlice(std::vector<float> samples, std::size_t startSample,
                                                                  std::optional<QString> language);
    QCoro::Task<void> drainWindows(std::shared_ptr<LiveSession> session);
    void resetLiveState(const std::shared_ptr<LiveSession>& session);
    // The language and the segments of a finished session; its state goes.
    LocalTranscript endSession(const std::shared_ptr<LiveSession>& session, Transcript segments);
    void receiveAudio(std::shared_ptr<LiveSession> session, std::vector<float> chunk);
    RecognitionOptions optionsFor(const std::optional<QString>& language) const;

    std::shared_ptr<SpeechEngine> engine_;
    ModelFiles files_;
    Clock& clock_;
    bool recognizer_ = false;
    bool diarizer_ = false;
    LocalModelTransitionGate gate_;
    // Model work under way that must end before the models go (file transcriptions, finishing sessions).
    int modelUsers_ = 0;
    // The recording's live transcription; a finishing session is detached from it at once.
    std::shared_ptr<LiveSession> live_;
    // The session that takes audio, read on the serial queue.
    std::mutex inboxMutex_;
    std::shared_ptr<LiveSession> inbox_;
    std::function<void(RecognitionOptions&)> tune_;
    SerialQueue queue_{QStringLiteral("team.zorvik.local-transcriber")};
    OwnedTasks tasks_{"local-transcriber"};
};

}  // namespace tz::ondevice
