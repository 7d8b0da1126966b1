/*
 * Records what the default output plays into a RecordingTrack and keeps the track going across
 * device changes and stream failures. openStream() gives each stream a number, and handleChunk(),
 * on the sound server's thread, passes on only blocks that carry the current one: to the level
 * meter, the PCM callback and the track. start() and restartStream() compare generation_ after
 * their waits, because a stop() or a newer start() raises it and makes their work void. Stream
 * failures and device events are queued to this object's thread, where they can lead to a restart.
 */
#include "audio/SystemAudioRecorder.h"

#include "audio/ReconnectWait.h"
#include "audio/CaptureError.h"
#include "core/Cancellation.h"
#include "core/Log.h"
#include "core/Timeout.h"

#include <QMetaObject>

#include <cmath>

namespace tz {

TZ_LOGGING_CATEGORY(lcSystemAudio, "system-audio")

namespace {
constexpr int kSampleRate = 48000;
constexpr double kStartLimitSec = 8.0;
// Half a second less than kStartLimitSec, so an open that begins without delay can report its own
// failure before the outer timeout ends the wait.
constexpr auto kOpenLimit = std::chrono::milliseconds(7500);
}  // namespace

SystemAudioRecorder::SystemAudioRecorder(std::shared_ptr<platform::AudioSystem> audio, Clock& clock, QObject* parent)
    : QObject(parent), audio_(std::move(audio)), clock_(clock) {}

// Every wait of this recorder's coroutines carries tasks_'s token: the shutdown
// ends them at once, while the members still exist, and they resume no more.
SystemAudioRecorder::~SystemAudioRecorder() {
    tasks_.shutdown();
    if (subscription_) audio_->unsubscribe(*subscription_);
    deviceChangeDebounce_.cancel();
    // 0 means that no stream is current. The order matters: new blocks are turned away first, then
    // the stream stops, and the track is closed last.
    currentStreamId_ = 0;
    if (stream_) stream_->stop();
    sampleQueue_.drain();
    {
        // Taking the lock waits for a handleChunk() that is still at work on the track.
        std::lock_guard lock(sampleMutex_);
        queueTrack_.reset();
    }
    if (track_) track_->finish();
}

// handleChunk() calls the callback with pcmMutex_ held, so a replaced callback is no longer
// running when this returns. A slow callback holds up the sound server's thread.
void SystemAudioRecorder::setOnPCM(PcmCallback callback) {
    std::lock_guard lock(pcmMutex_);
    onPCM_ = std::move(callback);
}

std::optional<QDateTime> SystemAudioRecorder::lastAudibleAt() const {
    std::lock_guard lock(audibleMutex_);
    return lastAudibleAt_;
}

std::optional<QDateTime> SystemAudioRecorder::lastBufferAt() const {
    std::lock_guard lock(audibleMutex_);
    return lastBufferAt_;
}

QCoro::Task<std::unique_ptr<platform::AudioCaptureStream>> SystemAudioRecorder::openStream(std::uint64_t streamId,
                                                                                           std::stop_token stop) {
    // The job gets its own share of the audio system, which keeps it alive for as long as the job
    // runs.
    auto audio = audio_;
    auto job = [this, audio, streamId]() -> std::unique_ptr<platform::AudioCaptureStream> {
        platform::AudioCaptureRequest request;
        request.source = platform::AudioCaptureSource::DefaultOutputMonitor;
        request.sampleRate = kSampleRate;
        request.channels = 1;
        // Blocks are handled on the sound server's thread as they come: no copy, no hop.
        request.onData = [this, streamId](const platform::AudioChunk& chunk) {
            // The number is bound when the stream is opened, so a late block of an older stream
            // can be told from one of the current stream.
            handleChunk(streamId, chunk.samples, chunk.frames * static_cast<std::size_t>(chunk.channels),
                        chunk.sampleRate, chunk.captureStart, chunk.lostSecondsBefore);
        };
        request.onFailed = [this, streamId](const QString& reason) {
            qCWarning(lcSystemAudio, "system audio stream stopped: %s", qPrintable(reason));
            // Queued to this object's thread, where the restart state is handled. Qt discards the
            // call if the recorder is destroyed before it is delivered.
            QMetaObject::invokeMethod(
                this, [this, streamId, reason] { handleStreamFailure(streamId, reason); }, Qt::QueuedConnection);
        };
        try {
            return audio->openCapture(std::move(request), kOpenLimit);
        } catch (const platform::AudioNoDeviceError&) {
            // Only a missing device is translated; other failures of openCapture() pass through
            // unchanged.
            throw CaptureError(CaptureError::NoSystemAudioDisplay, "No output device found for system audio capture");
        }
    };
    // openCapture() may block up to kOpenLimit, so it is run through a queue and not in the
    // coroutine itself.
    co_return co_await startQueue_.run(std::move(job), std::move(stop));
}

// Clears an old capture, installs the track, opens the stream and then checks whether it is still
// wanted. Every wait can let a stop() or another start() in. Throws CancelledError when it was
// overtaken or the recorder is going away, otherwise the failure of the open.
QCoro::Task<void> SystemAudioRecorder::start(QString filePath, TimePoint origin,
                                             std::shared_ptr<RecordingWriter> writer) {
    const std::stop_token lifetime = tasks_.token();
    if (lifetime.stop_requested()) throw CancelledError();
    if (stream_ || track_) {
        qCWarning(lcSystemAudio, "discarding stale system audio capture before a new start");
        co_await stop();
        if (lifetime.stop_requested()) throw CancelledError();
    }
    // Kept in the coroutine's frame: after a wait, a difference from generation_ means that this
    // start no longer owns the members.
    const std::uint64_t generation = ++generation_;
    errorRestartBudget_ = 3;
    paused_ = false;
    {
        std::lock_guard lock(audibleMutex_);
        lastAudibleAt_.reset();
        lastBufferAt_.reset();
        // A number streamGeneration_ does not reach in practice, so the first audible block of the
        // new recording is logged.
        firstAudibleLoggedGeneration_ = ~0ull;
    }
    auto track =
        std::make_shared<RecordingTrack>(filePath, AudioFileWriter::Options{kSampleRate, 1, 48000}, origin, writer);
    track->setOnSilence([](double seconds) {
        if (seconds > 0.5) qCInfo(lcSystemAudio, "filling %.1fs system audio gap with silence", seconds);
    });
    // Set before the first wait below, so that a stop() arriving meanwhile finds the track and
    // closes it.
    track_ = track;
    // Runs before the stream is opened: the first block already finds its track, a fresh meter and
    // a heartbeat count of zero.
    auto install = [this, track] {
        std::lock_guard lock(sampleMutex_);
        queueTrack_ = track;
        levelMeter_ = AudioLevelMeter{};
        buffersSinceHeartbeat_ = 0;
    };
    co_await sampleQueue_.run(std::move(install), lifetime);
    if (generation != generation_) throw CancelledError();  // stopped meanwhile; stop() closed the track

    const std::uint64_t streamId = ++nextStreamId_;
    // Set before the open, because blocks may arrive before openCapture() has returned; with the
    // old number they would be turned away.
    currentStreamId_ = streamId;
    std::unique_ptr<platform::AudioCaptureStream> stream;
    std::exception_ptr failure;
    TimedOperation<std::unique_ptr<platform::AudioCaptureStream>> open = [this, streamId](std::stop_token stop) {
        if (stop.stop_requested()) throw CancelledError();  // started after the recorder went away
        return openStream(streamId, stop);
    };
    try {
        stream = co_await withTimeout<std::unique_ptr<platform::AudioCaptureStream>>(kStartLimitSec, std::move(open),
                                                                                     lifetime, clock_);
    } catch (const std::exception& e) {
        qCWarning(lcSystemAudio, "system audio capture failed to start: %s", e.what());
        // Kept for later because C++ does not allow co_await inside a catch handler, and the
        // clean-up below has to wait.
        failure = std::current_exception();
    }
    if (lifetime.stop_requested()) throw CancelledError();  // the destructor closes the track
    if (failure) {
        // When the generation differs, a stop() or a newer start() has already taken over track_,
        // and clearing it here would hit the wrong recording.
        if (generation == generation_) {
            currentStreamId_ = 0;
            track_.reset();
            auto drop = [this] {
                std::lock_guard lock(sampleMutex_);
                queueTrack_.reset();
            };
            co_await sampleQueue_.run(std::move(drop), lifetime);
            track->finish();  // removes the empty file
        }
        std::rethrow_exception(failure);
    }
    if (generation != generation_) {
        // A stop (or a newer start) came while the stream was opening: this start is
        // given up and must leave nothing running.
        stream->stop();
        throw CancelledError();
    }
    stream_ = std::move(stream);
    streamOpenedAt_ = std::chrono::steady_clock::now();
    // Set directly and not through setCapturingState(), so an ordinary start does not call
    // onCapturingChange.
    capturingState_ = true;
    {
        std::lock_guard lock(audibleMutex_);
        ++streamGeneration_;
    }
    // Made once the first stream runs and kept across restarts; stop() ends it.
    if (!subscription_) {
        subscription_ = audio_->subscribe([this](platform::AudioDeviceEvent event) {
            QMetaObject::invokeMethod(
                this, [this, event] { handleDeviceEvent(event); }, Qt::QueuedConnection);
        });
    }
    qCInfo(lcSystemAudio, "system audio capture started");
}

// Runs on the sound server's thread. sampleMutex_ is held from the track check to the append, so
// whoever resets queueTrack_ under that lock knows that no block is still using the track.
void SystemAudioRecorder::handleChunk(std::uint64_t streamId, const float* data, std::size_t count, int sampleRate,
                                      TimePoint captureStart, double lostSecondsBefore) {
    if (currentStreamId_.load() != streamId || paused_.load()) return;
    std::lock_guard sampleLock(sampleMutex_);
    if (!queueTrack_) return;
    // Other threads only raise the flag and the meter is reset here, under the lock it is used
    // with. The exchange makes each request count once.
    if (resetLevel_.exchange(false)) levelMeter_.reset();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        std::lock_guard lock(audibleMutex_);
        lastBufferAt_ = now;
    }
    // Level and audibility.
    if (const auto reading = levelMeter_.measure(data, count, 1, std::chrono::steady_clock::now())) {
        const double db = reading->db;
        if (reading->publish) {
            // The level goes to onLevel on this object's thread; the block itself does not wait
            // for it.
            QMetaObject::invokeMethod(
                this,
                [this, level = reading->level] {
                    if (onLevel) onLevel(level);
                },
                Qt::QueuedConnection);
        }
        // Only levels above -40 dB count as audible: -39 moves lastAudibleAt_, -40 does not.
        if (db > -40.0) {
            bool logFirst = false;
            {
                std::lock_guard lock(audibleMutex_);
                lastAudibleAt_ = now;
                if (firstAudibleLoggedGeneration_ != streamGeneration_) {
                    firstAudibleLoggedGeneration_ = streamGeneration_;
                    logFirst = true;
                }
            }
            if (logFirst) qCInfo(lcSystemAudio, "first audible system audio on this stream (%ld dB)", long(db));
        }
    }
    // Heartbeat while nothing is audible.
    if (++buffersSinceHeartbeat_ >= 500) {
        buffersSinceHeartbeat_ = 0;
        // The getter takes audibleMutex_ itself, so it is called while this method does not hold
        // that lock.
        const auto audible = lastAudibleAt();
        if (!audible)
            qCInfo(lcSystemAudio, "system audio: buffers flowing but nothing audible yet this recording");
        else if (audible->secsTo(now) >= 30)
            qCInfo(lcSystemAudio, "system audio: buffers flowing but inaudible for %llds",
                   static_cast<long long>(audible->secsTo(now)));
    }
    {
        std::lock_guard lock(pcmMutex_);
        if (onPCM_) onPCM_(data, count, sampleRate);
    }
    queueTrack_->append(data, count, captureStart, lostSecondsBefore);  // copied for the writer thread
}

// The flag is switched first, so handleChunk() turns blocks away at once; the track is then told
// the time, so that it can cut the pause out of its timeline. Only a real change reaches the
// track, while a repeated call with the same value returns false.
bool SystemAudioRecorder::setPaused(bool paused) {
    const bool changed = paused_.exchange(paused) != paused;
    if (changed && track_) {
        const auto now = std::chrono::steady_clock::now();
        if (paused)
            track_->pause(now);
        else
            track_->resume(now);
    }
    // The meter belongs to the block handling, so a pause only asks for its reset. The first block
    // accepted after the resume carries it out.
    if (changed && paused) resetLevel_ = true;
    if (paused && onLevel) onLevel(0);
    return changed;
}

QCoro::Task<void> SystemAudioRecorder::stopStream(std::unique_ptr<platform::AudioCaptureStream> stream) {
    if (!stream) co_return;
    // Shared because the job on stopQueue_ can still hold the stream after the time limit has let
    // this coroutine go on.
    std::shared_ptr<platform::AudioCaptureStream> shared(std::move(stream));
    // A sound server that hangs must not freeze the app: the stop runs on its
    // own queue and is given up after the limit.
    SerialQueue* queue = &stopQueue_;
    TimedOperation<void> stopping = [queue, shared](std::stop_token stop) {
        auto job = [shared] { shared->stop(); };
        if (stop.stop_requested()) {  // the recorder went away first: stop it right here
            job();
            throw CancelledError();
        }
        return queue->run(std::move(job), stop);
    };
    try {
        co_await withTimeout<void>(stopLimitSec, std::move(stopping), tasks_.token(), clock_);
    } catch (const CancelledError&) {
        shared->stop();  // the recorder is going away: make sure no callback runs into it
    } catch (const std::exception& e) {
        // After a timeout the caller goes on. Both callers have set currentStreamId_ to 0 before,
        // so blocks that such a stream still delivers are ignored.
        qCWarning(lcSystemAudio, "system audio stream did not stop: %s", e.what());
    }
}

// Turns new blocks away, stops the stream and then closes the file, in that order. Returns the
// path only when the close ended in time and the track handed one back; otherwise nothing.
QCoro::Task<std::optional<QString>> SystemAudioRecorder::stop() {
    const std::stop_token lifetime = tasks_.token();
    // Raised before the first wait, so that a start or restart that is still waiting finds itself
    // overtaken when it resumes.
    ++generation_;
    if (subscription_) {
        audio_->unsubscribe(*subscription_);
        subscription_.reset();
    }
    deviceChangeDebounce_.cancel();
    currentStreamId_ = 0;  // no block of the old stream is taken from here on
    paused_ = false;
    capturingState_ = false;
    failedBeforeInstall_.reset();
    // Moved out before the first wait: track_ is empty from here on, which ends the loop of a
    // running restart, while this frame keeps the track alive until it is closed.
    auto track = std::move(track_);
    co_await stopStream(std::move(stream_));
    if (lifetime.stop_requested()) co_return std::nullopt;  // the track closes as this frame ends
    // Blocks captured before the stream stopped are still written; then the file is closed.
    struct Finished {
        bool hadTrack = false;
        bool captured = false;
        std::optional<QString> file;
    };
    // Shared with the closing job, which may write its result after the wait for it was given up.
    auto box = std::make_shared<UncheckedResultBox<Finished>>();
    SerialQueue* queue = &sampleQueue_;
    std::mutex* sampleMutex = &sampleMutex_;
    std::shared_ptr<RecordingTrack>* queueTrack = &queueTrack_;
    // The track gets the same limit as the wait around it: 2.5 s become 2500 ms.
    const auto limit = std::chrono::milliseconds(static_cast<long long>(stopLimitSec * 1000));
    TimedOperation<void> finishing = [queue, sampleMutex, queueTrack, track, box, limit](std::stop_token stop) {
        if (stop.stop_requested()) throw CancelledError();
        auto close = [sampleMutex, queueTrack, track, box, limit] {
            {
                // Lets a block in progress finish its append and turns away later ones before the
                // track is closed.
                std::lock_guard lock(*sampleMutex);
                queueTrack->reset();
            }
            Finished f;
            if (track) {
                f.hadTrack = true;
                f.captured = track->hasAudio();
                f.file = track->finish(limit);
            }
            box->value = f;
        };
        return queue->run(std::move(close), stop);
    };
    bool finishedInTime = true;
    try {
        co_await withTimeout<void>(stopLimitSec, std::move(finishing), lifetime, clock_);
    } catch (const std::exception& e) {
        finishedInTime = false;
        qCWarning(lcSystemAudio, "system audio file did not finish: %s", e.what());
    }
    if (lifetime.stop_requested()) co_return std::nullopt;
    // A close that ran out of time gives no path, even if the job completes afterwards.
    if (!finishedInTime || !box->value) co_return std::nullopt;
    if (!box->value->hadTrack) co_return std::nullopt;
    qCInfo(lcSystemAudio, "system audio capture stopped (captured any audio: %d)", box->value->captured ? 1 : 0);
    co_return box->value->file;
}

// Replaces the stream while the track stays open. Blocks are placed by capture time, so the time
// without a stream becomes silence in the file. Only one restart runs at a time, and it goes on
// until a stream opens, the recording ends or the recorder shuts down.
QCoro::Task<void> SystemAudioRecorder::restartStream(QString reason) {
    if (!track_) co_return;
    if (isRestarting_) {
        qCInfo(lcSystemAudio, "restart requested (%s) while a restart is already running — skipped",
               qPrintable(reason));
        co_return;
    }
    const std::stop_token lifetime = tasks_.token();
    if (lifetime.stop_requested()) co_return;
    isRestarting_ = true;
    qCInfo(lcSystemAudio, "restarting system audio capture (%s)", qPrintable(reason));
    // Read and not raised: a restart belongs to the recording that is running and must not make it
    // void.
    const std::uint64_t generation = generation_;
    // Takes the starting point left by handleStreamFailure() and clears it, so that it counts for
    // this restart only.
    const std::size_t firstLook = std::exchange(firstRestartLook_, 0);
    currentStreamId_ = 0;
    co_await stopStream(std::move(stream_));
    if (lifetime.stop_requested()) co_return;
    // The device or the sound server may be away for long: the recorder looks
    // again, less and less often, for as long as the recording runs, and at
    // once when the sound server answers again.
    std::unique_ptr<platform::AudioCaptureStream> stream;
    for (std::size_t look = firstLook; track_ && generation == generation_; ++look) {
        // The last entry repeats: with pauses of 0, 1 and 5 s, looks 0 to 3 wait 0, 1, 5 and 5 s.
        const double pause = restartBackoffSec.empty()
                                 ? ReconnectWait::pauseAfter(look)
                                 : restartBackoffSec[std::min(look, restartBackoffSec.size() - 1)];
        if (pause > 0) {
            const bool slept = co_await reconnectWait_.sleep(clock_, pause, lifetime);
            if (!slept) co_return;
        }
        // The recording may have ended during the pause, and then no further stream must be opened
        // for it.
        if (!track_ || generation != generation_) break;
        // A new number for each attempt keeps late blocks and failures of an abandoned one from
        // being taken for the current stream's.
        const std::uint64_t streamId = ++nextStreamId_;
        currentStreamId_ = streamId;
        TimedOperation<std::unique_ptr<platform::AudioCaptureStream>> open = [this, streamId](std::stop_token stop) {
            if (stop.stop_requested()) throw CancelledError();
            return openStream(streamId, stop);
        };
        try {
            stream = co_await withTimeout<std::unique_ptr<platform::AudioCaptureStream>>(kStartLimitSec,
                                                                                         std::move(open), lifetime,
                                                                                         clock_);
        } catch (const std::exception& e) {
            // Starting from look 0, failures are logged at looks 0 to 3 and then at 30, 60 and so
            // on, so a long absence does not fill the log.
            if (look - firstLook < 4 || look % 30 == 0)
                qCWarning(lcSystemAudio, "system audio restart attempt failed: %s", e.what());
            // The user is told what keeps the track off.
            if (const auto why = captureGapReasonOf(std::current_exception()); why && *why != gapReason_) {
                gapReason_ = *why;
                // setCapturingState() is silent when the state stays the same, so a new reason
                // during an outage has to be passed on here.
                if (!capturingState_ && onCapturingChange) onCapturingChange(false, gapReason_);
            }
        }
        if (lifetime.stop_requested()) co_return;  // the stream, if any, stops as this frame ends
        if (stream) break;
        // Not back at the first look: the user is told until a stream runs again.
        if (track_ && generation == generation_) setCapturingState(false);
    }
    // Cleared before the new stream is installed, because the failure handled at the end may need
    // to start another restart, which would be skipped otherwise.
    isRestarting_ = false;
    if (!stream) co_return;
    // A failure kept from an earlier attempt says nothing about the stream that was opened in the
    // end.
    if (failedBeforeInstall_ && failedBeforeInstall_->first != currentStreamId_.load()) failedBeforeInstall_.reset();
    if (!track_ || generation != generation_) {
        stream->stop();
        co_return;
    }
    stream_ = std::move(stream);
    streamOpenedAt_ = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(audibleMutex_);
        ++streamGeneration_;
    }
    qCInfo(lcSystemAudio, "system audio capture restarted (%s)", qPrintable(reason));
    setCapturingState(true);
    if (onPermissionChange) onPermissionChange(true);
    // Must come after stream_ is set, since handleStreamFailure() returns early without a stream.
    if (auto failed = std::exchange(failedBeforeInstall_, std::nullopt))
        handleStreamFailure(failed->first, failed->second);
}

// The call was queued, so the stream may have been replaced or stopped since; its number is
// compared first and an outdated failure is ignored.
void SystemAudioRecorder::handleStreamFailure(std::uint64_t streamId, QString reason) {
    if (streamId != currentStreamId_.load()) return;
    if (!stream_) {
        // It died before the restart that opened it took it: handled once it has.
        if (isRestarting_) failedBeforeInstall_ = {streamId, reason};
        return;
    }
    // Nothing is captured until a new stream runs: the meter shows silence.
    resetLevel_ = true;
    if (onLevel) onLevel(0);
    gapReason_ = std::move(reason);
    // A stream that keeps dying as soon as it runs is reopened after a pause, not in a tight loop.
    const bool quick = std::chrono::steady_clock::now() - streamOpenedAt_ < std::chrono::seconds(10);
    // Three failures within 10 s of opening each restart from look 0. The fourth in a row finds
    // the budget at 0 and begins at the last entry of restartBackoffSec, or at look 4 when that
    // list is empty. A stream that ran for 10 s or more refills the budget to 3 first.
    if (!quick) errorRestartBudget_ = 3;
    if (errorRestartBudget_ > 0)
        --errorRestartBudget_;
    else
        firstRestartLook_ = restartBackoffSec.empty() ? 4 : restartBackoffSec.size() - 1;
    startRestart(QStringLiteral("stream stopped with error"));
}

// Tells the listener about changes only. The state is stored before the callback runs, and a
// reason is given only when capture went off.
void SystemAudioRecorder::setCapturingState(bool capturing) {
    if (capturing == capturingState_) return;
    capturingState_ = capturing;
    if (onCapturingChange) onCapturingChange(capturing, capturing ? QString() : gapReason_);
}

void SystemAudioRecorder::handleDeviceEvent(platform::AudioDeviceEvent event) {
    // A restart that is waiting between two looks can be woken to look at once; without one, a
    // change of the output device schedules a new restart. isRestarting_ lets actionFor() tell the
    // two cases apart.
    switch (ReconnectWait::actionFor(event, platform::AudioDeviceEvent::DefaultOutputChanged, isRestarting_)) {
    case ReconnectWait::Action::Wake: reconnectWait_.wake(); break;
    case ReconnectWait::Action::Restart: scheduleDeviceChangeRestart(); break;
    case ReconnectWait::Action::None: break;
    }
}

void SystemAudioRecorder::scheduleDeviceChangeRestart() {
    qCInfo(lcSystemAudio, "default output device changed — restarting capture in %fs", deviceChangeDebounceSec);
    // The delay lets the output device settle before capture is reopened. The pending shot is kept
    // in the member so that stop() and the destructor can cancel it.
    deviceChangeDebounce_ = clock_.singleShot(
        Seconds(deviceChangeDebounceSec), [this] { startRestart(QStringLiteral("default output device changed")); });
}

void SystemAudioRecorder::startRestart(QString reason) {
    // Started through tasks_ so that the shutdown in the destructor reaches it. restartStream()
    // takes the reason by value, which keeps the text in its own frame across the waits.
    tasks_.start("system audio restart", [this, reason](std::stop_token) { return restartStream(reason); });
}

}  // namespace tz
