#pragma once

#include "audio/AudioEngineRestartGate.h"
#include "audio/AudioLevelScale.h"
#include "audio/RecordingTrack.h"
#include "audio/RecordingWriter.h"
#include "audio/ReconnectWait.h"
#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/SerialQueue.h"
#include "platform/AudioCapture.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tz {

// The microphone: captures the default input device, meters its level, hands
// the raw samples to whoever listens (the live mixer) and writes the
// recording's microphone track. When the default input changes or its stream
// dies, capture moves to the new default without stopping the recording.
// Main thread, except where noted.
class AudioLevelMonitor final : public QObject {
    Q_OBJECT
public:
    using PcmCallback = std::function<void(const float* samples, std::size_t frames, int sampleRate)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit AudioLevelMonitor(std::shared_ptr<platform::AudioSystem> audio, Clock& clock = Clock::system(),
                               QObject* parent = nullptr);
    ~AudioLevelMonitor() override;

    // The smoothed level 0…1 of each captured block (main thread).
    std::function<void(double)> onLevel;
    std::function<void(bool)> onRunningChange;
    // The input device's name each time a capture is accepted (start, restart).
    std::function<void(std::optional<QString>)> onInputDeviceChange;
    // Whether the microphone records, each time that changes while capture is
    // wanted: false (with the reason) once its stream died and a quick restart
    // failed too, true when a new stream runs. Main thread.
    std::function<void(bool capturing, const QString& reason)> onCapturingChange;
    // Raw mono samples, on the capture thread; not called while the recording is paused.
    void setOnPCM(PcmCallback callback);

    bool isRunning() const { return running_; }

    // Starts capture: up to four attempts within 8 s. Concurrent callers share
    // one start-up. Throws CancelledError (stopped meanwhile), TimeoutError,
    // CaptureError (no usable microphone) or the sound server's error.
    QCoro::Task<void> start();
    // Stops capture at once and closes the recording file.
    void stop();

    // Linux grants every app the microphone: always true.
    static QCoro::Task<bool> requestPermission();
    static bool isPermissionGranted() { return true; }

    // The microphone track of a recording: frame 0 is `origin`, written on
    // `writer` (its own writer thread when null). Throws CaptureError (no
    // running capture) or AudioFileError.
    void startRecording(const QString& filePath, TimePoint origin, std::shared_ptr<RecordingWriter> writer = nullptr);
    void setRecordingPaused(bool paused);
    // Closes the track (waiting at most 5 s for the disk); returns its path
    // when it holds audio.
    std::optional<QString> stopRecording();

    // For tests and logs: restarts installed since creation.
    int restartCount() const { return restarts_; }

private:
    struct Activation {
        std::atomic<bool> active{false};
    };
    struct Engine {
        std::unique_ptr<platform::AudioCaptureStream> stream;
        std::shared_ptr<Activation> activation;
        std::optional<QString> deviceName;
    };
    struct Startup {
        std::vector<std::shared_ptr<ResultGate<void>>> waiters;
        std::stop_source stop;
    };

    QCoro::Task<void> runStartup(std::uint64_t token, std::shared_ptr<Startup> startup, std::stop_token owner);
    QCoro::Task<void> runRestart(std::shared_ptr<Engine> replaced, std::uint64_t token, std::stop_token stop);
    QCoro::Task<std::shared_ptr<Engine>> attemptLoop(std::uint64_t token, std::stop_token stop);
    std::shared_ptr<Engine> makeStartedEngine(std::shared_ptr<Activation> activation,
                                              const std::function<bool()>& shouldContinue);
    void accept(const std::shared_ptr<Engine>& engine);
    void process(const platform::AudioChunk& chunk);
    void scheduleRestart(std::shared_ptr<Engine> engine);
    void installRestarted(std::shared_ptr<Engine> pending, std::uint64_t token, std::shared_ptr<Engine> replaced);
    void teardown(std::shared_ptr<Engine> engine);
    void ensureSubscribed();
    void handleDeviceEvent(platform::AudioDeviceEvent event);
    void setCapturing(bool capturing);
    void updateGapReason(const QString& why);

    std::shared_ptr<platform::AudioSystem> audio_;
    Clock& clock_;
    AudioEngineRestartGate startupGate_;
    AudioEngineRestartGate restartGate_;
    std::shared_ptr<Startup> startup_;
    std::shared_ptr<Engine> engine_;
    bool running_ = false;
    int restarts_ = 0;
    bool capturing_ = true;  // false while the stream is gone and not yet replaced
    QString gapReason_;      // why the last stream ended
    ReconnectWait reconnectWait_;
    std::optional<int> subscription_;

    // Shared with the capture thread, under tapMutex_.
    std::mutex tapMutex_;
    PcmCallback onPCM_;
    std::shared_ptr<RecordingTrack> track_;
    bool recordingPaused_ = false;
    // The last blocks captured (about a second): a track started now gets
    // those from its origin on, also the ones that came while it was opened.
    struct RecentBlock {
        std::vector<float> samples;
        TimePoint captureStart;
    };
    std::deque<RecentBlock> recent_;
    std::size_t recentFrames_ = 0;
    AudioLevelMeter meter_;

    // Declared last: destroyed first, so their jobs finish while the rest lives.
    SerialQueue startQueue_{QStringLiteral("team.zorvik.microphone-start")};
    SerialQueue restartQueue_{QStringLiteral("team.zorvik.corvalis.audio-engine-restart")};
    SerialQueue teardownQueue_{QStringLiteral("team.zorvik.corvalis.audio-engine-teardown")};
    // Last: its shutdown, first in the destructor, ends the start-up's and restarts' waits.
    OwnedTasks tasks_{"microphone"};
};

}  // namespace tz
