/*
 * Captures the default input as 48 kHz mono, measures its level and passes the blocks to a PCM
 * callback and a recording track. A start-up task opens a stream with retries under one time
 * limit, and accept() makes it the current engine. A failed stream or a changed default input
 * leads to scheduleRestart(), whose task tries until a new stream takes over or the restart is
 * withdrawn. The capture callback shares the meter, recent blocks, PCM callback and track with the
 * other methods under tapMutex_. Gate tokens mark results that arrive too late, and a recording
 * can begin only while an engine runs.
 */
#include "audio/AudioLevelMonitor.h"

#include "audio/AudioStartupRetry.h"
#include "audio/CaptureError.h"
#include "audio/ReconnectWait.h"
#include "core/Cancellation.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Timeout.h"

#include <QMetaObject>

#include <cmath>

namespace tz {

TZ_LOGGING_CATEGORY(lcMicrophone, "microphone")

namespace {
constexpr int kSampleRate = 48000;
constexpr auto kOpenLimit = std::chrono::seconds(3);
const char* const kNoMicrophone =
    "No usable microphone found — check your input device in your desktop's sound settings";
}  // namespace

AudioLevelMonitor::AudioLevelMonitor(std::shared_ptr<platform::AudioSystem> audio, Clock& clock, QObject* parent)
    : QObject(parent), audio_(std::move(audio)), clock_(clock) {}

AudioLevelMonitor::~AudioLevelMonitor() {
    tasks_.shutdown();  // the start-up and restarts end here, while everything they use exists
    if (subscription_) audio_->unsubscribe(*subscription_);
    startupGate_.invalidate();
    restartGate_.invalidate();
    if (startup_) startup_->stop.request_stop();
    if (engine_) {
        engine_->activation->active = false;
        engine_->stream->stop();  // no capture callback runs after this
    }
    std::lock_guard lock(tapMutex_);
    if (track_) track_->finish();
}

// process() holds the same mutex while it calls the callback, so a swap waits for a call in
// progress. The callback should therefore be quick and must not call methods here that take
// tapMutex_.
void AudioLevelMonitor::setOnPCM(PcmCallback callback) {
    std::lock_guard lock(tapMutex_);
    onPCM_ = std::move(callback);
}

// Nothing is asked of the user here; a missing microphone shows up as a failure of start()
// instead.
QCoro::Task<bool> AudioLevelMonitor::requestPermission() {
    co_return true;
}

// Callers that arrive during a start-up share it: the first one creates the Startup and its task,
// later ones add a gate to its waiters and get the same result or failure.
QCoro::Task<void> AudioLevelMonitor::start() {
    if (running_) co_return;
    if (!startup_) {
        const auto token = startupGate_.begin();
        if (!token) throw CancelledError();
        startup_ = std::make_shared<Startup>();
        const std::uint64_t startupToken = *token;
        auto startup = startup_;
        tasks_.start("microphone start-up", [this, startupToken, startup](std::stop_token owner) {
            return runStartup(startupToken, startup, owner);
        });
        if (running_) co_return;  // finished without waiting
    }
    auto gate = std::make_shared<ResultGate<void>>();
    startup_->waiters.push_back(gate);
    co_await gate->wait();
}

// The start-up is the monitor's detached work: stop() or the destructor (through
// the owner's token) ends its waits at once; it then only releases what it made
// and fails its waiters.
QCoro::Task<void> AudioLevelMonitor::runStartup(std::uint64_t token, std::shared_ptr<Startup> startup,
                                                std::stop_token owner) {
    // Forwarding the owner's token into the start-up's own stop source leaves the waits below a
    // single token to watch.
    std::stop_callback ownerGone(owner, [startup] { startup->stop.request_stop(); });
    std::exception_ptr failure;
    try {
        TimedOperation<std::shared_ptr<Engine>> attempts = [this, token](std::stop_token stop) {
            if (stop.stop_requested()) throw CancelledError();
            return attemptLoop(token, stop);
        };
        const std::stop_token cancel = startup->stop.get_token();
        // The limit spans all attempts and the pauses between them, not each attempt; a single
        // open is bounded separately by kOpenLimit.
        auto engine = co_await withTimeout<std::shared_ptr<Engine>>(8.0, std::move(attempts), cancel, clock_);
        // stop() may have withdrawn the token while this was suspended. The engine's stream is
        // already open by then, so it has to be torn down here, because nobody else knows of it.
        if (startup->stop.stop_requested() || !startupGate_.isCurrent(token)) {
            teardown(engine);
            throw CancelledError();
        }
        accept(engine);
    } catch (...) {
        failure = std::current_exception();
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            qCWarning(lcMicrophone, "microphone startup ended: %s", e.what());
        }
    }
    // After a stop(), startup_ may already belong to a newer start-up, which must not be cleared
    // by this one. The waiters are reached through the local pointer, so they are answered in that
    // case too. Clearing first lets a woken caller begin a fresh start-up.
    if (startupGate_.end(token) && startup_ == startup) startup_.reset();
    for (auto& waiter : startup->waiters) {
        if (failure)
            waiter->fail(failure);
        else
            waiter->succeed();
    }
}

// Every attempt gets its own Activation and runs makeStartedEngine() through startQueue_, so the
// coroutine awaits the slow open. The attempt number counts from 0, hence the first one is logged
// as 1.
QCoro::Task<std::shared_ptr<AudioLevelMonitor::Engine>> AudioLevelMonitor::attemptLoop(std::uint64_t token,
                                                                                       std::stop_token stop) {
    std::function<QCoro::Task<std::shared_ptr<Engine>>(std::size_t)> attempt = [this, token, stop](std::size_t n) {
        qCInfo(lcMicrophone, "microphone startup attempt %ld", static_cast<long>(n + 1));
        auto activation = std::make_shared<Activation>();
        auto job = [this, activation, token] {
            return makeStartedEngine(activation, [this, token] { return startupGate_.isCurrent(token); });
        };
        return startQueue_.run(std::move(job), stop);
    };
    co_return co_await retryWithDelays<std::shared_ptr<Engine>>(AudioStartupRetry::delays, clock_, stop,
                                                                std::move(attempt));
}

// Opens one stream for a start-up or a restart. Its blocks reach process() only while its
// activation is set, which accept() or installRestarted() does once the engine is really wanted. A
// missing device becomes a CaptureError with a text for the user; other audio system errors pass
// on unchanged.
std::shared_ptr<AudioLevelMonitor::Engine> AudioLevelMonitor::makeStartedEngine(
    std::shared_ptr<Activation> activation, const std::function<bool()>& shouldContinue) {
    if (!shouldContinue()) throw CancelledError();
    platform::AudioCaptureRequest request;
    request.source = platform::AudioCaptureSource::DefaultInput;
    request.sampleRate = kSampleRate;
    request.channels = 1;
    // The callback shares ownership of the activation, so a stream can be silenced at once by
    // clearing the flag, without waiting for the slower stop of the stream itself.
    request.onData = [this, activation](const platform::AudioChunk& chunk) {
        if (activation->active.load()) process(chunk);
    };
    request.onFailed = [this, activation](const QString& reason) {
        qCWarning(lcMicrophone, "microphone stream ended: %s", qPrintable(reason));
        QMetaObject::invokeMethod(
            this,
            [this, activation, reason] {
                // The report is handled later, from the event queue, when another engine may be
                // current. Comparing activations tells the streams apart, so a late report from a
                // replaced one cannot trigger another restart.
                if (!running_ || !engine_ || engine_->activation != activation) return;
                // Nothing is captured until a new stream runs: the meter shows silence.
                {
                    std::lock_guard lock(tapMutex_);
                    meter_.reset();
                }
                if (onLevel) onLevel(0);
                // The device stays named until the quick restart has failed too:
                // a stream ended by a change of the default input is back at once.
                gapReason_ = reason;
                scheduleRestart(engine_);
            },
            Qt::QueuedConnection);
    };
    auto engine = std::make_shared<Engine>();
    engine->activation = activation;
    try {
        engine->stream = audio_->openCapture(std::move(request), kOpenLimit);
    } catch (const platform::AudioNoDeviceError&) {
        qCWarning(lcMicrophone, "microphone has no usable input format");
        throw CaptureError(CaptureError::NoUsableMicrophone, kNoMicrophone);
    } catch (const platform::AudioSystemError& e) {
        // The server's text names the device: only at debug level.
        qCWarning(lcMicrophone, "microphone engine failed");
        qCDebug(lcMicrophone, "microphone engine failed: %s", e.what());
        throw;
    }
    const QString description = engine->stream->deviceDescription();
    engine->deviceName = description.isEmpty() ? std::nullopt : std::optional<QString>(description);
    qCDebug(lcMicrophone, "microphone format: device=%s rate=%d channels=1",
            qPrintable(engine->deviceName.value_or(QStringLiteral("unknown"))), kSampleRate);
    // The open can take up to kOpenLimit, so the question is asked again. The caller never
    // receives an engine when this throws, so the stream must be stopped here.
    if (!shouldContinue()) {
        engine->stream->stop();
        throw CancelledError();
    }
    return engine;
}

// Makes an opened engine the current one. Listeners learn the device name before they learn that
// the monitor runs.
void AudioLevelMonitor::accept(const std::shared_ptr<Engine>& engine) {
    engine_ = engine;
    engine->activation->active = true;
    if (onInputDeviceChange) onInputDeviceChange(engine->deviceName);
    running_ = true;
    capturing_ = true;
    if (onRunningChange) onRunningChange(true);
    ensureSubscribed();
    qCInfo(lcMicrophone, "microphone capture started");
}

// One subscription serves all sessions: it is kept across stop() and start() and ends in the
// destructor. Events are queued to this object's thread before they touch the monitor's state.
void AudioLevelMonitor::ensureSubscribed() {
    if (subscription_) return;
    subscription_ = audio_->subscribe([this](platform::AudioDeviceEvent event) {
        QMetaObject::invokeMethod(
            this, [this, event] { handleDeviceEvent(event); }, Qt::QueuedConnection);
    });
}

void AudioLevelMonitor::handleDeviceEvent(platform::AudioDeviceEvent event) {
    switch (ReconnectWait::actionFor(event, platform::AudioDeviceEvent::DefaultInputChanged, restartGate_.inFlight())) {
    case ReconnectWait::Action::Wake: reconnectWait_.wake(); break;
    case ReconnectWait::Action::Restart:
        // Events keep coming after stop() because the subscription stays, so a restart needs a
        // running engine.
        if (running_ && engine_) scheduleRestart(engine_);
        break;
    case ReconnectWait::Action::None: break;
    }
}

// Runs in the stream's capture callback. A paused recording withholds blocks from the PCM callback
// and the track, while the meter and the recent blocks carry on.
void AudioLevelMonitor::process(const platform::AudioChunk& chunk) {
    double level = 0;
    {
        std::lock_guard lock(tapMutex_);
        if (!recordingPaused_) {
            if (onPCM_) onPCM_(chunk.samples, chunk.frames, chunk.sampleRate);
            if (track_) track_->append(chunk.samples, chunk.frames, chunk.captureStart, chunk.lostSecondsBefore);
        }
        // The trimming counts samples as frames, which holds only for mono.
        if (chunk.channels == 1) {
            recent_.push_back({std::vector<float>(chunk.samples, chunk.samples + chunk.frames), chunk.captureStart});
            recentFrames_ += chunk.frames;
            // Drops the oldest block as long as at least one second remains without it. With
            // blocks of 4800 frames, the eleventh makes 52800; 52800 - 4800 is 48000, so one block
            // goes and ten stay. The newest block is never dropped, since the remainder without it
            // would be 0.
            while (recentFrames_ - recent_.front().samples.size() >= static_cast<std::size_t>(kSampleRate)) {
                recentFrames_ -= recent_.front().samples.size();
                recent_.pop_front();
            }
        }
        const auto reading =
            meter_.measure(chunk.samples, chunk.frames, chunk.channels, std::chrono::steady_clock::now());
        if (!reading || !reading->publish) return;
        level = reading->level;
    }
    // The level is posted after the lock is released, and onLevel runs on the monitor's own
    // thread, not in the capture callback.
    QMetaObject::invokeMethod(
        this,
        [this, level] {
            if (onLevel) onLevel(level);
        },
        Qt::QueuedConnection);
}

// Silences the old engine at once but leaves it in engine_, because installRestarted() later
// checks that it is still the one being replaced.
void AudioLevelMonitor::scheduleRestart(std::shared_ptr<Engine> replaced) {
    const auto token = restartGate_.begin();
    if (!token) return;  // one restart at a time
    replaced->activation->active = false;
    const std::uint64_t R = *token;
    tasks_.start("microphone restart",
                 [this, replaced, R](std::stop_token stop) { return runRestart(replaced, R, stop); });
}

QCoro::Task<void> AudioLevelMonitor::runRestart(std::shared_ptr<Engine> replaced, std::uint64_t R,
                                                std::stop_token stop) {
    auto stopOld = [replaced] { replaced->stream->stop(); };
    // The old stream's stop is awaited before the first open, so the old and new streams do not
    // hold the input together.
    co_await restartQueue_.run(std::move(stopOld), stop);
    std::function<QCoro::Task<std::shared_ptr<Engine>>(std::size_t)> attempt = [this, R, stop](std::size_t) {
        if (!restartGate_.isCurrent(R)) throw CancelledError();
        auto job = [this, R] {
            return makeStartedEngine(std::make_shared<Activation>(), [this, R] { return restartGate_.isCurrent(R); });
        };
        return restartQueue_.run(std::move(job), stop);
    };
    // The quick attempts first; then the device or the sound server is away:
    // the user is told, and the monitor looks again, less and less often, for
    // as long as the microphone is wanted. Every pause ends at once when the
    // sound server answers again or a device comes or goes.
    std::shared_ptr<Engine> pending;
    const std::size_t quick = AudioRestartRetry::delays.size();
    for (std::size_t n = 0; !pending && !stop.stop_requested() && restartGate_.isCurrent(R); ++n) {
        // With three quick delays, attempts 0 to 2 would take their pause from the table, attempt
        // 3 from pauseAfter(0) and attempt 4 from pauseAfter(1).
        const double pause = n < quick ? AudioRestartRetry::delays[n] : ReconnectWait::pauseAfter(n - quick);
        if (pause > 0) {
            const bool slept = co_await reconnectWait_.sleep(clock_, pause, stop);
            if (!slept) co_return;
        }
        if (!restartGate_.isCurrent(R)) break;
        try {
            pending = co_await attempt(n);
        } catch (const std::exception&) {
            // Logged by makeStartedEngine; the user is told what keeps the microphone off.
            if (const auto why = captureGapReasonOf(std::current_exception())) updateGapReason(*why);
        }
        // True just once, after the last quick attempt has failed. The catch above has stored the
        // newest reason by then, so that is the one listeners receive.
        if (!pending && n + 1 == quick && !stop.stop_requested() && restartGate_.isCurrent(R) && running_)
            setCapturing(false);
    }
    if (stop.stop_requested()) co_return;
    if (!pending) {
        restartGate_.end(R);
        co_return;
    }
    installRestarted(pending, R, replaced);
}

// Swaps in the new engine only if the restart was not withdrawn, the monitor still runs and
// engine_ is the one it set out to replace; otherwise the new stream is torn down. The recording
// track is left in place, so a recording continues with the new stream's blocks.
void AudioLevelMonitor::installRestarted(std::shared_ptr<Engine> pending, std::uint64_t token,
                                         std::shared_ptr<Engine> replaced) {
    if (!restartGate_.end(token) || !running_ || engine_ != replaced) {
        teardown(pending);
        return;
    }
    engine_ = pending;
    pending->activation->active = true;
    teardown(replaced);
    ++restarts_;
    if (onInputDeviceChange) onInputDeviceChange(pending->deviceName);
    setCapturing(true);
}

// Before the gap has been announced, the reason is only stored for setCapturing(false) to send.
// Afterwards a changed reason is reported at once, and a repeated one stays quiet however many
// attempts fail.
void AudioLevelMonitor::updateGapReason(const QString& why) {
    if (why == gapReason_) return;
    gapReason_ = why;
    if (!capturing_ && onCapturingChange) onCapturingChange(false, gapReason_);
}

// A restart that succeeds within the quick attempts finds capturing_ still true and returns here,
// so listeners hear of no gap. The device name is cleared only on the way down; on the way up
// installRestarted() has already given the new one.
void AudioLevelMonitor::setCapturing(bool capturing) {
    if (capturing == capturing_) return;
    capturing_ = capturing;
    if (!capturing && onInputDeviceChange) onInputDeviceChange(std::nullopt);
    if (onCapturingChange) onCapturingChange(capturing, capturing ? QString() : gapReason_);
}

// Silencing takes effect immediately, while the stream's stop is left to teardownQueue_. The
// posted job holds a reference that keeps the engine alive until then.
void AudioLevelMonitor::teardown(std::shared_ptr<Engine> engine) {
    if (!engine) return;
    engine->activation->active = false;
    teardownQueue_.post([engine] { engine->stream->stop(); });
}

// Cancels a start-up in progress even when nothing runs yet, which is why that part comes before
// the running_ check.
void AudioLevelMonitor::stop() {
    startupGate_.invalidate();
    if (startup_) {
        startup_->stop.request_stop();
        startup_.reset();
    }
    if (engine_) engine_->activation->active = false;
    if (!running_) return;
    running_ = false;
    // Reset without a callback: onRunningChange(false) below tells listeners that the session is
    // over.
    capturing_ = true;
    restartGate_.invalidate();
    std::shared_ptr<RecordingTrack> track;
    {
        std::lock_guard lock(tapMutex_);
        recordingPaused_ = false;
        track = std::move(track_);
    }
    // Moved out under the lock but finished outside it, so closing the file does not hold up a
    // capture callback waiting for tapMutex_.
    if (track) track->finish();
    teardown(std::move(engine_));
    engine_.reset();
    {
        std::lock_guard lock(tapMutex_);
        meter_.reset();
        recent_.clear();
        recentFrames_ = 0;
    }
    if (onLevel) onLevel(0);
    if (onRunningChange) onRunningChange(false);
}

// Throws before a file is touched if no engine runs. The track is built outside the lock, so
// capture goes on meanwhile and fills recent_.
void AudioLevelMonitor::startRecording(const QString& filePath, TimePoint origin,
                                       std::shared_ptr<RecordingWriter> writer) {
    if (!running_ || !engine_)
        throw CaptureError(CaptureError::NoUsableRecordingDevice, "No usable input device for recording");
    auto track = std::make_shared<RecordingTrack>(filePath, AudioFileWriter::Options{kSampleRate, 1, 64000}, origin,
                                                  std::move(writer));
    std::shared_ptr<RecordingTrack> previous;
    {
        // Replaying the recent blocks and installing the track happen under one lock, so the next
        // live block follows them directly, neither lost nor doubled. The one-second margin keeps
        // blocks that straddle the origin: one starting 0.1 s before it is passed on, one starting
        // 1.5 s before is not.
        std::lock_guard lock(tapMutex_);
        recordingPaused_ = false;
        // Opening the file took a while: what was captured since the origin is
        // in the recent blocks (the track leaves out what came before it).
        for (const RecentBlock& block : recent_)
            if (block.captureStart + std::chrono::seconds(1) > origin)
                track->append(block.samples.data(), block.samples.size(), block.captureStart);
        previous = std::exchange(track_, track);
    }
    if (previous) previous->finish();
}

void AudioLevelMonitor::setRecordingPaused(bool paused) {
    // The time is taken before waiting for the lock, so the pause begins when it was asked for and
    // not when process() lets go.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(tapMutex_);
    recordingPaused_ = paused;
    if (!track_) return;
    if (paused)
        track_->pause(now);
    else
        track_->resume(now);
}

// Gives nullopt when no recording was in progress. Clearing the pause flag lets the PCM callback
// receive blocks again.
std::optional<QString> AudioLevelMonitor::stopRecording() {
    std::shared_ptr<RecordingTrack> track;
    {
        std::lock_guard lock(tapMutex_);
        recordingPaused_ = false;
        track = std::move(track_);
    }
    return track ? track->finish() : std::nullopt;
}

}  // namespace tz
