#pragma once

#include "audio/AudioLevelScale.h"
#include "audio/RecordingTrack.h"
#include "audio/RecordingWriter.h"
#include "audio/ReconnectWait.h"
#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/SerialQueue.h"
#include "platform/AudioCapture.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tz {

// Records what the desktop plays (the monitor of the default output device)
// into the recording's system-audio track, meters it, tells when it was last
// audible and hands its samples to the live mixer. A stream that dies, or a
// change of the default output, replaces the stream while the file stays open;
// the time in between becomes silence. Main thread, except where noted.
class SystemAudioRecorder final : public QObject {
    Q_OBJECT
public:
    using PcmCallback = std::function<void(const float* samples, std::size_t frames, int sampleRate)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit SystemAudioRecorder(std::shared_ptr<platform::AudioSystem> audio, Clock& clock = Clock::system(),
                                 QObject* parent = nullptr);
    ~SystemAudioRecorder() override;

    // The smoothed level 0…1 (main thread), at most every 0.05 s, and 0 on pause.
    std::function<void(double)> onLevel;
    // Whether capture is allowed. Linux never refuses it; called with true after each restart.
    std::function<void(bool)> onPermissionChange;
    // Samples of each accepted block, on the sound server's thread.
    void setOnPCM(PcmCallback callback);

    // Opens the track at `filePath` (frame 0 = `origin`) and starts capture;
    // the track is written on `writer` (its own writer thread when null).
    // Throws AudioFileError, CaptureError (code 2 or 3), TimeoutError,
    // CancelledError (a stop() came first) or the sound server's error.
    QCoro::Task<void> start(QString filePath, TimePoint origin, std::shared_ptr<RecordingWriter> writer = nullptr);
    // Ends capture and closes the file; its path when it holds audio. Never
    // throws: stopping the stream and finishing the file each get 5 s off the
    // main thread; a stream that does not stop in time is given up, a file
    // that does not finish in time gives no path.
    QCoro::Task<std::optional<QString>> stop();
    // Returns whether the state changed.
    bool setPaused(bool paused);
    // Replaces the stream while recording; never throws. The recorder's own
    // restarts run as its detached work; every wait of it ends when the
    // recorder is destroyed.
    QCoro::Task<void> restartStream(QString reason);
    // Starts restartStream() as the recorder's own detached work.
    void startRestart(QString reason);

    std::optional<QDateTime> lastAudibleAt() const;
    std::optional<QDateTime> lastBufferAt() const;
    bool isCapturing() const { return static_cast<bool>(stream_); }
    bool isRecording() const { return static_cast<bool>(track_); }

    // Whether a stream records, each time that changes during a recording: false
    // (with the reason) while the output's audio cannot be captured (its stream
    // died and the first look for a new one failed), true once a new stream runs.
    // Main thread.
    std::function<void(bool capturing, const QString& reason)> onCapturingChange;

    // Seconds before each restart attempt; the last one repeats for as long as
    // the recording runs (cut short when the sound server answers again).
    std::vector<double> restartBackoffSec{0, 1, 3, 8};
    // The limit of stopping the stream and of finishing the file, each.
    double stopLimitSec = 5.0;
    // Quiet time after a change of the default output before the restart.
    double deviceChangeDebounceSec = 2.0;

private:
    QCoro::Task<std::unique_ptr<platform::AudioCaptureStream>> openStream(std::uint64_t streamId,
                                                                          std::stop_token stop);
    void handleChunk(std::uint64_t streamId, const float* samples, std::size_t count, int sampleRate,
                     TimePoint captureStart, double lostSecondsBefore);
    void handleStreamFailure(std::uint64_t streamId, QString reason);
    void handleDeviceEvent(platform::AudioDeviceEvent event);
    void scheduleDeviceChangeRestart();
    void setCapturingState(bool capturing);
    // Stops a stream on the stop queue, waiting at most stopLimitSec.
    QCoro::Task<void> stopStream(std::unique_ptr<platform::AudioCaptureStream> stream);

    std::shared_ptr<platform::AudioSystem> audio_;
    Clock& clock_;
    std::unique_ptr<platform::AudioCaptureStream> stream_;
    std::shared_ptr<RecordingTrack> track_;  // main thread; the queue holds its own reference
    std::uint64_t generation_ = 0;           // every start and stop counts one
    std::atomic<std::uint64_t> currentStreamId_{0};
    std::uint64_t nextStreamId_ = 0;
    bool isRestarting_ = false;
    int errorRestartBudget_ = 3;          // quick restarts left before they pause
    std::size_t firstRestartLook_ = 0;    // where the next restart begins in restartBackoffSec
    TimePoint streamOpenedAt_{};
    bool capturingState_ = false;
    QString gapReason_;  // why the last stream ended
    std::optional<std::pair<std::uint64_t, QString>> failedBeforeInstall_;  // a restart's stream that died at once
    ReconnectWait reconnectWait_;
    std::optional<int> subscription_;
    TimerHandle deviceChangeDebounce_;

    // State of the sample path (the sound server's thread), under sampleMutex_.
    std::mutex sampleMutex_;
    std::atomic<bool> resetLevel_{false};
    std::shared_ptr<RecordingTrack> queueTrack_;
    std::atomic<bool> paused_{false};
    AudioLevelMeter levelMeter_;
    int buffersSinceHeartbeat_ = 0;

    mutable std::mutex pcmMutex_;
    PcmCallback onPCM_;

    mutable std::mutex audibleMutex_;
    std::optional<QDateTime> lastAudibleAt_;
    std::optional<QDateTime> lastBufferAt_;
    std::uint64_t streamGeneration_ = 0;
    std::uint64_t firstAudibleLoggedGeneration_ = ~0ull;

    SerialQueue sampleQueue_{QStringLiteral("team.zorvik.system-audio")};
    SerialQueue startQueue_{QStringLiteral("team.zorvik.system-audio-start")};
    SerialQueue stopQueue_{QStringLiteral("team.zorvik.system-audio-stop")};
    // Last: its shutdown, first in the destructor, ends every wait of this recorder's coroutines.
    OwnedTasks tasks_{"system-audio"};
};

}  // namespace tz
