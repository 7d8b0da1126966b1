#pragma once

#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/SerialQueue.h"
#include "transcription/ondevice/SpeechEngine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tz::ondevice {

// A failure of the speech engine; what() is the sentence for the user.
class SpeechEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The recognizer and the diarizer in the `tavi-speech-worker` process. Calls are
// served one at a time, in the order they came. A worker that dies or stops
// answering fails the call under way (it is killed) and the next call starts a
// fresh one, which loads the model again. Audio files are decoded here, off the
// main thread. Main thread only.
class SpeechWorkerEngine final : public QObject, public SpeechEngine {
    Q_OBJECT
public:
    struct Options {
        // The worker program; empty: found next to the app's executable.
        QString program;
        // How long a reply may take: the base plus so much per second of audio sent.
        std::chrono::milliseconds replyTimeout = std::chrono::minutes(2);
        double timeoutPerAudioSecond = 3.0;
        std::chrono::milliseconds loadTimeout = std::chrono::minutes(30);
        // Recognizer threads; 0: the worker decides.
        int threads = 0;
    };

    static constexpr const char* kDiedMessage =
        "The on-device speech engine stopped unexpectedly. Tavi starts it again for the next transcription.";
    static constexpr const char* kHungMessage =
        "The on-device speech engine stopped responding and was closed. Tavi starts it again for the next "
        "transcription.";
    static constexpr const char* kUnreadableMessage = "The on-device speech engine gave an answer Tavi could not read.";
    static constexpr const char* kMissingMessage =
        "The on-device speech engine (tavi-speech-worker) is missing from this installation.";

    explicit SpeechWorkerEngine(Options options, Clock& clock = Clock::system());
    ~SpeechWorkerEngine() override;

    QCoro::Task<void> createRecognizer(QString modelPath, QString computePlan) override;
    QCoro::Task<void> unloadRecognizer() override;
    QCoro::Task<void> createDiarizer() override;
    QCoro::Task<void> unloadDiarizer() override;
    QCoro::Task<Samples> loadAudio(QString filePath) override;
    QCoro::Task<std::vector<RecognitionResult>> transcribe(Samples samples, RecognitionOptions options) override;
    QCoro::Task<Diarization> diarize(Samples samples, DiarizationOptions options) override;
    QCoro::Task<SpeakerSegmentLists> attachSpeakers(Diarization diarization, std::vector<RecognitionResult> results,
                                                    float betweenWordThreshold) override;

    // The running worker's process id; 0 when none runs.
    qint64 workerProcessId() const;
    // The worker next to the app (installed or in the build tree).
    static QString defaultProgram();
    // The worker for an app in `appDir`: beside it (installed in <prefix>/bin), else in
    // its speech-worker/ folder (the build tree); the first path when neither is there.
    static QString programBeside(const QString& appDir);

    // Encoders of the wire format, shared with the benchmark. resultsFromJson() throws
    // SpeechEngineError (kUnreadableMessage) when a field is missing or of another type.
    static QJsonObject optionsJson(const RecognitionOptions& options, int threads);
    static std::vector<RecognitionResult> resultsFromJson(const QJsonObject& reply);

private:
    class Turn;
    QCoro::Task<std::shared_ptr<Turn>> takeTurn();
    void endTurn();
    // Sends one request (the caller holds the turn) and awaits its reply; throws on {"ok": false}.
    QCoro::Task<QJsonObject> exchange(QJsonObject header, Samples samples, std::chrono::milliseconds timeout);
    // Starts a worker when none runs and gives it the model again.
    QCoro::Task<void> ensureWorker();
    void stopWorker();
    void writeMore();
    void onOutput();
    void onWorkerGone();
    std::chrono::milliseconds timeoutFor(const Samples& samples) const;

    Options options_;
    Clock& clock_;
    QProcess* process_ = nullptr;
    QByteArray output_;
    Samples sending_;
    std::size_t sentBytes_ = 0;
    std::shared_ptr<ResultGate<QJsonObject>> pending_;
    // Every request carries its own id; a reply with another id is not its answer.
    qint64 lastRequestId_ = 0;
    qint64 pendingId_ = 0;
    TimerHandle replyTimer_;
    std::optional<QString> modelPath_;
    bool modelInWorker_ = false;
    bool diarizerReady_ = false;
    bool busy_ = false;
    std::deque<std::shared_ptr<ResultGate<void>>> waiting_;
    SerialQueue audioQueue_{QStringLiteral("team.zorvik.speech-audio")};
    OwnedTasks tasks_{"speech-worker-engine"};
};

}  // namespace tz::ondevice
