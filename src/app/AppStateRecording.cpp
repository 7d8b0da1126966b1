// The recording operations of the central state: start, pause, resume,
// screenshots, stop and hand-off, discard, the side activities of a running
// recording and the live mix that feeds the coach and the on-device transcriber.
#include "app/AppState.h"
#include "app/RecordingRecovery.h"

#include "audio/CaptureError.h"
#include "audio/CoachAudioBuffer.h"
#include "core/Cancellation.h"
#include "core/Log.h"
#include "core/MemoryFootprint.h"
#include "core/SerialQueue.h"
#include "core/TempRoot.h"
#include "core/Timeout.h"
#include "platform/DesktopNotification.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QUuid>

#include <cmath>

TZ_LOGGING_CATEGORY(lcRecording, "recording")
TZ_LOGGING_CATEGORY(lcSystemAudioWatchdog, "system-audio")

namespace tz::app {

namespace {

using platform::CapturePermission;

constexpr double kRecorderStartLimitSec = 12;
// Twelve hours: 12 × 3600 = 43200 seconds.
constexpr double kMaxRecordingSec = 43200;
constexpr double kWatchdogPeriodSec = 30;
constexpr double kWatchdogRestartSpacingSec = 300;
constexpr double kInaudibleBeforeRestartSec = 90;
constexpr double kBuffersFlowingSec = 10;
constexpr double kAutoScreenshotDelaySec = 180;
// The threshold itself counts: a level of 0.25 marks the microphone as audible, 0.24 does not.
constexpr double kAudibleMicLevel = 0.25;

// Marks the failed jobs that a later successful start removes again, since they tell the user
// nothing once recording works.
const QString kStartFailedCode = QStringLiteral("audio_capture_start_failed");

// Rethrows to get at the type, so the pointer must hold an exception: rethrowing an empty one is
// undefined.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Only a CaptureError carries a code. Any other exception gives nullopt, which matches none of the
// codes the caller compares with.
std::optional<int> captureCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

// The text as a sentence, so that another one can follow.
QString endSentence(const QString& text) {
    return text.endsWith('.') ? text : text + '.';
}

// With one side missing the other wins; with both missing the result is an invalid QDateTime,
// which the caller must test for.
QDateTime later(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
    if (!a) return b.value_or(QDateTime());
    if (!b) return *a;
    return std::max(*a, *b);
}

// Moves what relocation already moved back into the work folder; true when all came back.
bool moveBack(const QStringList& moved, const QString& workDir) {
    // Goes on after a failed rename so that as many files as possible return. An empty list gives
    // true: nothing had left the folder.
    bool all = true;
    for (const QString& file : moved)
        if (!QFile::rename(file, workDir + "/" + QFileInfo(file).fileName())) all = false;
    return all;
}

}  // namespace

// ---- set-up -----------------------------------------------------------------------

Clock& AppState::recordingClock() const {
    return services_.recording.clock ? *services_.recording.clock : Clock::system();
}

// Creates the monitor, the level models and the recorder before any callback is wired, because the
// callbacks use them without a null check. Every callback holds a weak QPointer to the state and
// returns when it is gone.
void AppState::setUpRecording() {
    auto& r = services_.recording;
    monitor_ = std::make_unique<AudioLevelMonitor>(r.audio);
    micLevel_ = std::make_unique<AudioLevelModel>();
    systemLevel_ = std::make_unique<AudioLevelModel>();
    meetingRecorder_ = std::make_unique<MeetingRecorder>(r.audio, r.screen, recordingClock());
    QPointer<AppState> self(this);
    monitor_->onRunningChange = [self](bool running) {
        if (!self) return;
        self->micLevel_->setMetering(running);
        // Our own microphone use would look like a meeting.
        self->updateMeetingDetector();
    };
    monitor_->onLevel = [self](double level) {
        if (!self) return;
        self->micLevel_->report(level);
        // This time is one of the two inputs of the meeting end detection; the other is the last
        // audible system audio.
        if (level >= kAudibleMicLevel) self->micLastAudibleAt_ = self->recordingClock().now();
    };
    monitor_->onInputDeviceChange = [self](std::optional<QString> name) {
        if (self) self->micLevel_->setInputDeviceName(std::move(name));
    };
    meetingRecorder_->onWriteError = [self](const QString& message) {
        if (!self) return;
        qCWarning(lcRecording, "%s", qPrintable(message));
        // Outside a running recording the error is logged and nothing more, so a late report
        // cannot put a problem on the card of an idle app.
        if (!self->recording_.isRecording()) return;
        // Read before the flag is set: only the first failure of a recording sends a desktop
        // notification. A successful start clears the flag.
        const bool first = !self->notifiedWriteError_;
        self->notifiedWriteError_ = true;
        // All problem reports change one field of a copy and hand over the whole set, so a write
        // failure and a capture gap can stand side by side without erasing each other.
        auto problems = self->recordingProblems_;
        problems.writeFailure = message;
        self->setRecordingProblems(problems);
        // The coach's copy of the call is the least valuable audio: its space goes to the tracks.
        if (auto& coach = self->services_.recording.coach; coach && message.startsWith(RecordingWriter::kWriteFailedText))
            if (auto buffer = coach->audioBuffer()) buffer->giveWay();
        // Told at once, also while the tray window is closed, and once a recording:
        // the card then shows every later report.
        if (first)
            platform::showDesktopNotification(QStringLiteral("The recording is failing"), message,
                                              QStringLiteral("dialog-warning"));
    };
    meetingRecorder_->onWriteRecovered = [self] {
        // Without a shown failure there is nothing to take back. Only the write failure is
        // cleared; gaps of the microphone or the system audio stay until their own track reports
        // that it captures again.
        if (!self || self->recordingProblems_.writeFailure.isEmpty()) return;
        qCInfo(lcRecording, "the recording is written again");
        auto problems = self->recordingProblems_;
        problems.writeFailure.clear();
        self->setRecordingProblems(problems);
    };
    // A track that is not recording is named on the card until it records again.
    monitor_->onCapturingChange = [self](bool capturing, const QString& why) {
        if (!self) return;
        // The meters show the microphone as it is: not metered while it records nothing.
        self->micLevel_->setMetering(capturing && self->monitor_->isRunning());
        if (!self->recording_.isRecording()) return;
        auto problems = self->recordingProblems_;
        // A gap is present exactly while the track does not capture, and its value is the reason
        // shown to the user.
        problems.micGap = capturing ? std::nullopt : std::optional<QString>(why);
        self->setRecordingProblems(problems);
    };
    auto& system = meetingRecorder_->systemRecorder();
    system.onCapturingChange = [self](bool capturing, const QString& why) {
        if (!self || !self->recording_.isRecording()) return;
        auto problems = self->recordingProblems_;
        problems.systemGap = capturing ? std::nullopt : std::optional<QString>(why);
        self->setRecordingProblems(problems);
    };
    system.onLevel = [self](double level) {
        if (self) self->systemLevel_->report(level);
    };
    system.onPermissionChange = [self](bool granted) {
        if (self) self->onSystemAudioPermissionChange(granted);
    };
}

// Built from the local time in the system locale's AM/PM form: a recording started at 14:05 local
// time becomes “Meeting at 2:05 PM” in an English locale.
QString AppState::jobTitle(const QDateTime& at) {
    return QStringLiteral("Meeting at ") + QLocale::system().toString(at.toLocalTime().time(), QStringLiteral("h:mm AP"));
}

// The log line is written even without a job runner, so the failure still leaves a trace when no
// list can show it.
void AppState::addFailedJob(const QString& title, const QString& message, const std::optional<QString>& code) {
    qCWarning(lcRecording, "%s: %s", qPrintable(title), qPrintable(message));
    if (services_.recording.jobs) services_.recording.jobs->addFailedJob(title, message, code);
}

void AppState::showPermissionAlert(CapturePermission permission, const QString& title, const QString& message,
                                   const QString& dismiss) {
    // A supplied handler is called directly, inside the caller's operation; only the platform's
    // own alert is postponed to the event loop.
    if (services_.recording.askAgain) {
        services_.recording.askAgain(permission, title, message, dismiss);
        return;
    }
    // The alert waits for the user in its own loop: never inside the operation that asked for it.
    QTimer::singleShot(0, this, [permission, title, message, dismiss] {
        platform::CapturePermissions::askAgain(permission, title, message, dismiss);
    });
}

// A supplied check replaces the platform's answer completely, so the two are never mixed.
bool AppState::isGranted(CapturePermission permission) const {
    if (services_.recording.isGranted) return services_.recording.isGranted(permission);
    return platform::CapturePermissions::allowed().contains(permission);
}

void AppState::closeMeetingPrompt() {
    if (services_.recording.meetingPrompt) services_.recording.meetingPrompt->close();
}

void AppState::setRecordingProblems(RecordingProblems problems) {
    recordingProblems_ = std::move(problems);
    const QString text = recordingProblemText(recordingProblems_);
    // The set is always stored, but listeners hear of it only when the wording changes. Repeated
    // reports of the same gap therefore cause no signal.
    if (text == recordingWriteError_) return;
    recordingWriteError_ = text;
    emit recordingWriteErrorChanged();
}

// Builds the card's text, with the write failure first. Two gaps with the same reason share one
// sentence; with different reasons each track gets its own. If both carry the reason “suspended”,
// the user reads one sentence about both, not the same reason twice. No problem gives an empty
// string, which clears the card.
QString AppState::recordingProblemText(const RecordingProblems& problems) {
    QStringList sentences;
    if (!problems.writeFailure.isEmpty()) sentences << endSentence(problems.writeFailure);
    const auto& mic = problems.micGap;
    const auto& system = problems.systemGap;
    if (mic && system && *mic == *system) {
        sentences << QStringLiteral("Neither your microphone nor the meeting audio is being recorded (%1); both are "
                                   "recorded again as soon as they are back.")
                         .arg(*mic);
    } else {
        if (mic)
            sentences << QStringLiteral("Your microphone is not being recorded (%1); it is recorded again as soon as "
                                        "it is back.")
                             .arg(*mic);
        if (system)
            sentences << QStringLiteral("The meeting audio is not being recorded (%1); it is recorded again as soon "
                                        "as it is back.")
                             .arg(*system);
    }
    return sentences.join(' ');
}

// Signals on each call, without comparing: the menu bar depends on the timeline too and has to
// follow it.
void AppState::setRecordingTimeline(std::optional<RecordingTimeline> value) {
    recordingTimeline_ = std::move(value);
    emit recordingTimelineChanged();
    emit menuBarChanged();
}

// ---- the recording state hub ---------------------------------------------------------

void AppState::runRecordingStateHub(const RecordingState& old) {
    // recording_ already holds the new state here and old the one before. Everything that may run
    // only during a recording is switched in this one place, so start, stop, discard and failures
    // need not each remember it.
    auto& r = services_.recording;
    updateMeetingDetector();
    updateMeetingCostCounter(old);
    // Idle, starting and finishing all take this branch, so one recording passes through it
    // several times. Whatever is added here must tolerate being stopped when it is not running.
    if (!recording_.isRecording()) {
        systemLevel_->setMetering(false);
        if (r.meetingEndDetector) r.meetingEndDetector->stop();
        if (r.meetingPrompt) r.meetingPrompt->recordingLeftRecording();
        maxDurationTimer_.cancel();
        stopSystemAudioWatchdog();
        return;
    }
    systemLevel_->setMetering(recording_.systemAudio);
    if (r.meetingPrompt) r.meetingPrompt->recordingBecameRecording();
    startMeetingEndDetection();
    startMaxDurationTimer();
    startSystemAudioWatchdog();
}

// Looks at the edges only: entering Recording may start the counter, leaving it stops the counter.
// The setting is consulted just for the start, so a counter the user started by hand is stopped
// with the recording as well.
void AppState::updateMeetingCostCounter(const RecordingState& old) {
    auto& cost = services_.recording.meetingCost;
    if (!cost) return;
    if (!old.isRecording() && recording_.isRecording()) {
        if (cost->startsWithRecording() && !cost->isActive()) cost->start();
    } else if (old.isRecording() && !recording_.isRecording()) {
        if (cost->isActive()) cost->stop();
    }
}

void AppState::startMeetingEndDetection() {
    auto& detector = services_.recording.meetingEndDetector;
    if (!detector) return;
    QPointer<AppState> self(this);
    // The detector receives a function, not a time, so it can ask for the latest sound whenever it
    // needs it. The later of the two tracks counts: a user who only listens keeps the meeting
    // alive through the system audio. Nothing heard yet gives nullopt.
    detector->start([self]() -> std::optional<QDateTime> {
        if (!self) return std::nullopt;
        const QDateTime latest =
            later(self->micLastAudibleAt_, self->meetingRecorder_->systemRecorder().lastAudibleAt());
        if (!latest.isValid()) return std::nullopt;
        return latest;
    });
}

// ---- start -----------------------------------------------------------------------------

void AppState::startMeetingRecording() {
    // Comes before the checks, so an offer disappears even when the start is refused.
    if (auto& prompt = services_.recording.meetingPrompt) prompt->clearForRecordingStart();
    if (isPreparingForTermination_) return;
    if (!recording_.isIdle()) return;
    const bool signedIn = services_.recording.isSignedIn ? services_.recording.isSignedIn()
                                                         : (services_.auth && services_.auth->isSignedIn());
    if (!signedIn) {
        addFailedJob(jobTitle(recordingClock().now()), QStringLiteral("Sign in with your Zorvik Team account first."),
                     std::nullopt);
        return;
    }
    setSystemAudioPermissionMissing(false);
    // Set before the coroutine runs: a second call then fails the idle check above, and two starts
    // can never overlap.
    setRecording(RecordingState::starting());
    auto task = std::make_shared<StartTask>();
    // Stored before the coroutine is entered, because it runs at once up to its first suspension
    // and its clean-up compares against this member.
    meetingStartTask_ = task;
    runMeetingStart(QPointer<AppState>(this), task);
}

// Asks for permission, starts the microphone, starts the recorder, then publishes the recording.
// Each stage that fails undoes the ones before it and returns to idle. The weak pointer has to be
// tested after every await, since the state may be destroyed meanwhile.
QCoro::Task<void> AppState::runMeetingStart(QPointer<AppState> self, std::shared_ptr<StartTask> task) {
    struct Done {
        std::shared_ptr<StartTask> task;
        // Runs on every way out, including an exception, so a shutdown waiting for this start is
        // always released.
        ~Done() { task->done->succeed(); }
    } done{task};
    if (!self) co_return;
    const auto stop = task->stop.get_token();
    auto ended = [&] { return !self || stop.stop_requested() || self->isPreparingForTermination_; };
    // Clears the member only if it still holds this very start, so that a late end cannot drop the
    // handle of a newer one.
    auto clearTask = [&] {
        if (self && self->meetingStartTask_ == task) self->meetingStartTask_.reset();
    };

    bool granted = false;
    try {
        granted = co_await AudioLevelMonitor::requestPermission();
    } catch (...) {
        granted = false;
    }
    // Must stay ahead of ended(), which is also true when the state is gone: the branch below it
    // uses self.
    if (!self) co_return;
    if (ended()) {
        self->setRecording(RecordingState::idle());
        clearTask();
        co_return;
    }
    if (!granted) {
        self->showPermissionAlert(
            CapturePermission::Microphone, QStringLiteral("Microphone access needed"),
            QStringLiteral("Allow Tavi to use your microphone in System Settings, then try recording again."),
            QStringLiteral("Not Now"));
        self->setRecording(RecordingState::idle());
        clearTask();
        co_return;
    }

    // The microphone: started here unless a room already runs it.
    std::exception_ptr micFailure;
    // Without an audio service no attempt is made; the prepared error takes the same path as a
    // microphone that failed to start.
    if (!self->services_.recording.audio) {
        micFailure = std::make_exception_ptr(CaptureError(
            CaptureError::NoUsableMicrophone,
            "No usable microphone found — check your input device in your desktop's sound settings"));
    } else if (!self->monitor_->isRunning()) {
        // Set before the await, so that a start that fails halfway is still released below. When a
        // room already runs the monitor the flag is not touched and the room keeps its microphone.
        self->monitorStartedForRecording_ = true;
        try {
            co_await self->monitor_->start();
        } catch (...) {
            micFailure = std::current_exception();
        }
        if (!self) co_return;
        // A stop requested while the microphone was starting is treated as a failure, which reuses
        // the clean-up below.
        if (!micFailure && stop.stop_requested()) micFailure = std::make_exception_ptr(CancelledError());
    }
    if (micFailure) {
        // A start ended by a stop request or by quitting is not a fault, so it leaves no failed
        // job behind.
        const bool quiet = stop.stop_requested() || self->isPreparingForTermination_;
        self->setRecording(RecordingState::idle());
        self->releaseMonitor();
        if (!quiet)
            self->addFailedJob(jobTitle(self->recordingClock().now()),
                               QStringLiteral("Could not start audio capture: ") + describe(micFailure),
                               kStartFailedCode);
        clearTask();
        co_return;
    }

    // The recorder, under its time limit.
    std::optional<MeetingRecorder::StartResult> result;
    std::exception_ptr recorderFailure;
    try {
        AudioLevelMonitor* monitor = self->monitor_.get();
        MeetingRecorder* recorder = self->meetingRecorder_.get();
        TimedOperation<MeetingRecorder::StartResult> operation = [recorder, monitor](std::stop_token) {
            return recorder->start(monitor);
        };
        // The limit is 12 seconds on the recording clock. A timeout, a stop request and an error
        // of the recorder all arrive as exceptions and share the clean-up below.
        result = co_await withTimeout<MeetingRecorder::StartResult>(kRecorderStartLimitSec, std::move(operation),
                                                                    stop, self->recordingClock());
    } catch (...) {
        recorderFailure = std::current_exception();
    }
    if (!self) co_return;
    if (!recorderFailure && ended()) recorderFailure = std::make_exception_ptr(CancelledError());
    if (recorderFailure) {
        const bool quiet = stop.stop_requested() || self->isPreparingForTermination_;
        self->setRecordingTimeline(std::nullopt);
        // Awaited while the state is still Starting. Idle would allow a new start, which would
        // meet the same recorder in the middle of its discard.
        co_await self->meetingRecorder_->discard(self->monitor_.get());
        if (!self) co_return;
        self->setRecording(RecordingState::idle());
        self->releaseMonitor();
        if (!quiet)
            self->addFailedJob(jobTitle(self->recordingClock().now()),
                               QStringLiteral("Could not start recording: ") + describe(recorderFailure),
                               std::nullopt);
        clearTask();
        co_return;
    }

    // The recorder's timeline: timed on the monotonic clock from the start.
    self->setRecordingTimeline(self->meetingRecorder_->timeline().value_or(RecordingTimeline::startingAt(
        result->startedAt, self->recordingClock().monotonicNow())));
    self->setRecording(RecordingState::recording(result->startedAt, result->systemAudio));
    if (self->services_.recording.jobs) self->services_.recording.jobs->removeFailedJobs(kStartFailedCode);
    self->setScreenshotNote(QString());
    // These two belong to the previous recording. Without the reset its problems would stay on the
    // card and the first write failure of this one would send no notification.
    self->notifiedWriteError_ = false;
    self->setRecordingProblems({});
    self->scheduleAutoScreenshot();
    // Before the live mix: startLiveMixing asks the coach for its audio buffer once, at that
    // moment.
    if (auto& coach = self->services_.recording.coach) coach->beginSession(Settings::transcriptionEngine(), result->systemAudio);
    self->startLiveMixing(result->systemAudio);
    if (result->systemAudioPermissionDenied) self->reportMissingSystemAudioPermission();
    clearTask();
    qCInfo(lcRecording, "recording started (system audio: %s)", result->systemAudio ? "yes" : "no");
}

// Stops the microphone only if the recording started it and no room is connected. If the user
// joined a room during the recording, the status is no longer Disconnected and the monitor runs on
// for the room. The flag is cleared in both cases, so a second call does nothing.
void AppState::releaseMonitor() {
    if (monitorStartedForRecording_ && status_ == ConnectionStatus::Disconnected) monitor_->stop();
    monitorStartedForRecording_ = false;
}

// ---- screenshots ----------------------------------------------------------------------

void AppState::scheduleAutoScreenshot() {
    // One per recording: a new start replaces the timer of an earlier one, so an
    // earlier recording's timer never takes a still of a later recording.
    autoScreenshotTimer_.cancel();
    if (!autoScreenshotEnabled_) return;
    // Fires once, 180 seconds after the start. The work is queued onto the state's own thread, and
    // Qt drops the queued call if the object is destroyed first.
    autoScreenshotTimer_ = recordingClock().singleShot(Seconds(kAutoScreenshotDelaySec), [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again because three minutes have passed: the setting, the recording and
                // the permission may all have changed. A missing permission is skipped silently,
                // since the user did not ask for this picture.
                if (!autoScreenshotEnabled_ || !recording_.isRecording()) return;
                if (!isGranted(CapturePermission::ScreenRecording)) return;
                captureScreenshot(QPointer<AppState>(this), false);
            },
            Qt::QueuedConnection);
    });
}

void AppState::captureMeetingScreenshot() {
    captureScreenshot(QPointer<AppState>(this), true);
}

// Serves the button and the timer alike; manual decides only how a failure is told. A paused
// recording takes no picture, so one that is paused at the three-minute mark gets no automatic
// screenshot later either.
QCoro::Task<void> AppState::captureScreenshot(QPointer<AppState> self, bool manual) {
    if (!self || !self->recording_.isRecording()) co_return;
    if (self->recordingTimeline_ && self->recordingTimeline_->isPaused()) co_return;
    std::exception_ptr failure;
    try {
        co_await self->meetingRecorder_->captureScreenshot();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        // The number is the size of the recorder's list after the capture: the second success
        // reads “Screenshot 2 captured”.
        self->setScreenshotNote(QStringLiteral("Screenshot ") +
                                QString::number(self->meetingRecorder_->screenshots().size()) +
                                QStringLiteral(" captured — embedded in the notes when you stop."));
        co_return;
    }
    qCWarning(lcRecording, "screenshot failed: %s", qPrintable(describe(failure)));
    // A failed automatic screenshot stays in the log; only a user who pressed the button is told.
    if (!manual) co_return;
    // With a supplied permission check that check decides; otherwise the exception itself tells
    // whether access was the cause.
    const bool needsAccess = self->services_.recording.isGranted
                                 ? !self->isGranted(CapturePermission::ScreenRecording)
                                 : platform::CapturePermissions::needsScreenAccess(failure);
    if (needsAccess) {
        self->setScreenshotNote(QStringLiteral("Screenshot unavailable until screen recording is allowed."));
        self->showPermissionAlert(
            CapturePermission::ScreenRecording, QStringLiteral("Screen recording access needed"),
            QStringLiteral("Allow Tavi to record your screen in System Settings, then try taking the screenshot again."),
            QStringLiteral("Not Now"));
    } else {
        self->setScreenshotNote(QStringLiteral("Could not capture a screenshot. Try again."));
    }
}

// ---- pause and resume -------------------------------------------------------------------

void AppState::pauseMeetingRecording() {
    if (!recording_.isRecording()) return;
    if (!recordingTimeline_ || recordingTimeline_->isPaused()) return;
    // One instant serves both the recorder and the timeline, so the pause in the files and the
    // pause in the shown duration begin together.
    const QDateTime now = recordingTimeline_->wallAt(recordingClock());
    // The live mix goes quiet first, so no sound after the pause reaches the coach or the
    // transcriber. It is switched back on if the recorder refuses.
    if (liveMixer_) liveMixer_->setPaused(true);
    // The change is made on a copy and published only after the recorder agreed; a refusal leaves
    // the visible timeline as it was.
    RecordingTimeline paused = *recordingTimeline_;
    if (!meetingRecorder_->pause(monitor_.get(), now) || !paused.pause(now)) {
        if (liveMixer_) liveMixer_->setPaused(false);
        return;
    }
    setRecordingTimeline(paused);
    if (auto& prompt = services_.recording.meetingPrompt) prompt->recordingPaused();
    // The state remains Recording while paused, so the state hub does not run and these activities
    // are stopped by hand. The 12-hour timer is left running: time spent paused counts towards the
    // limit.
    if (services_.recording.meetingEndDetector) services_.recording.meetingEndDetector->stop();
    stopSystemAudioWatchdog();
    systemLevel_->setMetering(false);
}

void AppState::resumeMeetingRecording() {
    if (!recording_.isRecording()) return;
    if (!recordingTimeline_ || !recordingTimeline_->isPaused()) return;
    // Access may have been withdrawn during the pause. Returning here keeps the recording paused,
    // and the user can try again after allowing it.
    if (!isGranted(CapturePermission::Microphone)) {
        showPermissionAlert(
            CapturePermission::Microphone, QStringLiteral("Microphone access needed"),
            QStringLiteral("Allow Tavi to use your microphone in System Settings, then try resuming the recording again."),
            QStringLiteral("Not Now"));
        return;
    }
    const QDateTime now = recordingTimeline_->wallAt(recordingClock());
    if (liveMixer_) liveMixer_->setPaused(false);
    RecordingTimeline resumed = *recordingTimeline_;
    if (meetingRecorder_->resume(monitor_.get(), now) && resumed.isPaused()) {
        resumed.resume(now);
        setRecordingTimeline(resumed);
        // Counts as fresh sound, so that the silence of the pause is not taken for the end of the
        // meeting. It has to precede the restart of the end detection, which reads this time.
        micLastAudibleAt_ = recordingClock().now();
        if (auto& prompt = services_.recording.meetingPrompt) prompt->recordingResumed();
        systemLevel_->setMetering(recording_.systemAudio);
        startMeetingEndDetection();
        startSystemAudioWatchdog();
    } else if (liveMixer_) {
        liveMixer_->setPaused(true);
    }
}

// ---- stop and transcribe ----------------------------------------------------------------

void AppState::stopMeetingRecordingAndTranscribe() {
    if (!recording_.isRecording()) return;
    if (auto& prompt = services_.recording.meetingPrompt) prompt->clearForRecordingEnd();
    // Copied now, because the state that holds the start time is replaced a few lines below.
    const QDateTime started = recording_.started;
    const QString title = jobTitle(started);
    setRecordingTimeline(std::nullopt);
    auto done = std::make_shared<ResultGate<void>>();
    // In place before the state turns to Finishing: a shutdown that sees Finishing waits on this
    // gate.
    finishingDone_ = done;
    setRecording(RecordingState::finishing());
    runStopAndTranscribe(QPointer<AppState>(this), title, started, done);
}

// Stops the recorder, moves its files into a job folder and hands them to the job runner. Each
// failure on the way ends in idle plus a failed job that tells where the audio is, if any was
// kept.
QCoro::Task<void> AppState::runStopAndTranscribe(QPointer<AppState> self, QString title, QDateTime started,
                                                 std::shared_ptr<ResultGate<void>> done) {
    struct Done {
        std::shared_ptr<ResultGate<void>> gate;
        ~Done() { gate->succeed(); }
    } signal{done};
    if (!self) co_return;
    MeetingRecorder& recorder = *self->meetingRecorder_;
    std::optional<MeetingRecorder::Result> result;
    std::exception_ptr failure;
    try {
        result = co_await recorder.stop(self->monitor_.get());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Detached only after the recorder has stopped, so the mix can take in the call up to its end.
    // The monitor is released last, since stopping the recorder needs it.
    self->stopLiveMixing();
    if (auto& coach = self->services_.recording.coach) coach->recordingEnded();
    self->releaseMonitor();

    if (failure) {
        // Two codes allow the work folder to be cleaned up. With any other failure it must stay
        // untouched, because the message sends the user to it.
        const auto code = captureCode(failure);
        QString message = describe(failure);
        if (code == CaptureError::NoAudioCaptured || code == CaptureError::EncodingFailed) {
            // Nothing to keep, or the recorder already kept the tracks and its message says where.
            recorder.cleanup();
        } else if (const auto dir = recorder.workDir()) {
            // The tracks stay where they are; the next launch mixes them into the notes folder.
            message = endSentence(message) + QStringLiteral(" The recorded audio is still in “") + *dir +
                      QStringLiteral("”.");
        }
        self->setRecording(RecordingState::idle());
        self->addFailedJob(title, message, std::nullopt);
        co_return;
    }

    // Into a job folder of its own, which the job deletes when it is done.
    const QString workDir = recorder.workDir().value_or(QString());
    QString jobDir;
    QStringList moved;
    std::vector<MeetingRecorder::Screenshot> movedShots;
    QString movedUpload;
    std::optional<QString> relocationError;
    try {
        const QString dir = TempRoot::path() + QStringLiteral("/meeting-job-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // mkdir also fails if the folder exists, so a job never shares its folder with another
        // one.
        if (!QDir().mkdir(dir)) throw std::runtime_error("Could not create the job folder");
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Assigned only once the folder exists: an empty jobDir in the failure path means there is
        // nothing to remove.
        jobDir = dir;
        const auto move = [&](const QString& from) {
            const QString to = jobDir + "/" + QFileInfo(from).fileName();
            if (!QFile::rename(from, to))
                throw std::runtime_error("Could not move " + QFileInfo(from).fileName().toStdString() +
                                         " into the job folder");
            // Noted after each successful rename, so the list names exactly the files that left
            // the work folder. If the upload file and one screenshot moved and the second
            // screenshot fails, it holds two entries to bring back.
            moved << to;
            return to;
        };
        movedUpload = move(result->filePath);
        for (const auto& shot : result->screenshots) movedShots.push_back({shot.offsetSec, move(shot.filePath)});
    } catch (const std::exception& e) {
        relocationError = QString::fromStdString(e.what());
    }
    if (relocationError) {
        // The upload file and the screenshots go back to the recording's folder, and
        // from there to the recovered-recordings folder: the failure never deletes them.
        QString where;
        // The job folder may be deleted only when every file is back in the work folder; a file
        // left in it would be lost. Otherwise the folder stays and its path is the one shown.
        // After a full return, the path comes from cleanup if it kept the recording elsewhere,
        // else it is the work folder.
        if (moveBack(moved, workDir)) {
            if (!jobDir.isEmpty()) QDir(jobDir).removeRecursively();
            if (const auto kept = recorder.cleanup())
                where = *kept;
            else
                where = workDir;
        } else {
            where = jobDir;
            recorder.cleanup();
        }
        self->setRecording(RecordingState::idle());
        self->addFailedJob(title,
                           QStringLiteral("Could not prepare the recording for transcription: ") +
                               endSentence(*relocationError) + QStringLiteral(" The recording was kept in “") + where +
                               QStringLiteral("”."),
                           std::nullopt);
        co_return;
    }
    // Must come before idle: from then on a new recording may start with this same recorder.
    recorder.cleanup();
    // Idle comes before the job is started, so the user can record the next meeting while this one
    // is transcribed.
    self->setRecording(RecordingState::idle());
    std::optional<CoachHandoff> handoff;
    // Stays empty without a coach; the job is started either way.
    if (auto& coach = self->services_.recording.coach) handoff = coach->finalizeHandoff();
    if (auto& jobs = self->services_.recording.jobs) {
        jobs->startTranscriptionJob(title, started, movedUpload, result->durationSec, movedShots, jobDir, handoff);
    } else {
        // No job runner: the recording stays in its job folder for the next launch.
        qCWarning(lcRecording, "no transcription job runner; the recording waits in its job folder");
    }
}

// ---- discard ------------------------------------------------------------------------------

void AppState::discardMeetingRecording() {
    if (!recording_.isRecording()) return;
    if (auto& prompt = services_.recording.meetingPrompt) prompt->clearForRecordingEnd();
    setRecordingTimeline(std::nullopt);
    auto done = std::make_shared<ResultGate<void>>();
    finishingDone_ = done;
    setRecording(RecordingState::finishing());
    stopLiveMixing();
    if (auto& coach = services_.recording.coach) coach->sessionDiscarded();
    runDiscard(QPointer<AppState>(this), done);
}

QCoro::Task<void> AppState::runDiscard(QPointer<AppState> self, std::shared_ptr<ResultGate<void>> done) {
    struct Done {
        std::shared_ptr<ResultGate<void>> gate;
        ~Done() { gate->succeed(); }
    } signal{done};
    if (!self) co_return;
    co_await self->meetingRecorder_->discard(self->monitor_.get());
    if (!self) co_return;
    if (auto transcriber = self->services_.recording.localTranscriber) {
        // Awaited before idle, so the live session of a new recording cannot begin while the old
        // one is still being thrown away.
        co_await transcriber->discardLive();
        if (!self) co_return;
    }
    self->releaseMonitor();
    self->setScreenshotNote(QString());
    self->setRecording(RecordingState::idle());
    qCInfo(lcRecording, "recording discarded");
    // Models loaded for the discarded recording's live transcription are not needed any more.
    self->startLocalModelRelease();
}

// ---- the 12-hour cap and the system-audio watchdog --------------------------------------------

void AppState::startMaxDurationTimer() {
    maxDurationTimer_.cancel();
    // The handle is a member: the timer never outlives the state object.
    maxDurationTimer_ = recordingClock().singleShot(
        Seconds(kMaxRecordingSec),
        [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // The call was queued, so the recording may have ended between the timer and
                    // this line.
                    if (!recording_.isRecording()) return;
                    qCInfo(lcRecording, "the recording reached its 12-hour limit");
                    closeMeetingPrompt();
                    stopMeetingRecordingAndTranscribe();
                },
                Qt::QueuedConnection);
        },
        Clock::Precision::Coarse);
}

// Starts afresh at the beginning of a recording and after each resume: the memory baseline is
// taken anew and the spacing from an earlier restart no longer applies.
void AppState::startSystemAudioWatchdog() {
    stopSystemAudioWatchdog();
    lastWatchdogRestartAt_.reset();
    recordingFootprintBaseline_ = FootprintBaseline{MemoryFootprint::currentBytes(), recordingClock().now()};
    systemAudioWatchdogTimer_ = recordingClock().repeating(Seconds(kWatchdogPeriodSec), [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                logRecordingFootprintHeartbeat();
                pollSystemAudioWatchdog();
            },
            Qt::QueuedConnection);
    });
}

void AppState::stopSystemAudioWatchdog() {
    systemAudioWatchdogTimer_.cancel();
    recordingFootprintBaseline_.reset();
}

void AppState::logRecordingFootprintHeartbeat() {
    // A heartbeat queued before the watchdog stopped can still arrive; the cleared baseline turns
    // it away.
    if (!recordingFootprintBaseline_) return;
    // Milliseconds to seconds, rounded for the log: 30400 ms gives 30.4 and is logged as 30.
    const double elapsed = recordingFootprintBaseline_->startedAt.msecsTo(recordingClock().now()) / 1000.0;
    MemoryFootprint::logHeartbeat(std::llround(elapsed), MemoryFootprint::currentBytes(),
                                  recordingFootprintBaseline_->bytes);
}

// Restarts the system audio capture when a meeting app is using the microphone but its sound has
// not been heard for a while. The checks run from cheap to specific, and each one that does not
// hold leaves the capture alone until the next poll, 30 seconds later.
void AppState::pollSystemAudioWatchdog() {
    if (!recording_.isRecording()) return;
    if (recordingTimeline_ && recordingTimeline_->isPaused()) return;
    if (!isGranted(CapturePermission::Microphone)) {
        // A successful pause also stops this watchdog, so the alert below is not repeated with
        // every poll.
        pauseMeetingRecording();
        showPermissionAlert(CapturePermission::Microphone, QStringLiteral("Microphone access needed"),
                            QStringLiteral("Tavi paused the recording because microphone access was removed. Allow "
                                           "access in System Settings, then resume the recording."),
                            QStringLiteral("Not Now"));
        return;
    }
    const auto& detector = services_.recording.meetingEndDetector;
    // Silence is suspicious only while a meeting app is capturing; without that sign, or without a
    // running system track, a quiet recording is normal.
    if (!meetingRecorder_->systemAudioActive() || !detector || !detector->meetingAppIsCapturing()) return;
    const QDateTime now = recordingClock().now();
    // At least 300 seconds lie between two restarts. After one at 10:00:00, a poll at 10:04:30
    // (270 s) does nothing and one at 10:05:00 (300 s) may restart again.
    if (lastWatchdogRestartAt_ && lastWatchdogRestartAt_->msecsTo(now) < kWatchdogRestartSpacingSec * 1000) return;
    auto& system = meetingRecorder_->systemRecorder();
    // If nothing was ever heard, the silence is counted from the start of the recording. Started
    // at 14:00:00 without a sound, the poll at 14:01:00 sees 60 s and waits; at 14:01:30 it sees
    // 90 s, which is enough.
    const QDateTime lastAudible = system.lastAudibleAt().value_or(recording_.started);
    const qint64 inaudibleMs = lastAudible.msecsTo(now);
    if (inaudibleMs < kInaudibleBeforeRestartSec * 1000) return;
    const auto lastBuffer = system.lastBufferAt();
    // Only for the log: it tells a capture that delivers silence from one that delivers nothing.
    // Both are restarted.
    const bool flowing = lastBuffer && lastBuffer->msecsTo(now) < kBuffersFlowingSec * 1000;
    qCInfo(lcSystemAudioWatchdog,
           "watchdog: meeting app capturing but system audio inaudible for %llds (buffers flowing: %s) — restarting "
           "capture",
           static_cast<long long>(inaudibleMs / 1000), flowing ? "true" : "false");
    lastWatchdogRestartAt_ = now;
    system.startRestart(QStringLiteral("watchdog: inaudible during live meeting"));
}

// ---- system audio that cannot be recorded -------------------------------------------------------

void AppState::reportMissingSystemAudioPermission() {
    // One alert for as long as the permission is missing. The flag is cleared by a new start or
    // when access is granted, after which a further loss is reported again.
    if (systemAudioPermissionMissing_) return;
    setSystemAudioPermissionMissing(true);
    showPermissionAlert(CapturePermission::ScreenRecording, QStringLiteral("Meeting audio access needed"),
                        QStringLiteral("Tavi can only capture your microphone right now. To include other "
                                       "participants, allow Tavi to record system audio in System Settings. You may "
                                       "need to restart the recording."),
                        QStringLiteral("Keep Recording"));
}

// Reports outside a recording are ignored. Losing the permission does not end the recording; the
// microphone track goes on.
void AppState::onSystemAudioPermissionChange(bool granted) {
    if (!recording_.isRecording()) return;
    if (granted)
        setSystemAudioPermissionMissing(false);
    else
        reportMissingSystemAudioPermission();
}

// ---- live mix -------------------------------------------------------------------------------------

void AppState::startLiveMixing(bool expectSystem) {
    // The beat paces real audio: it runs on the system clock.
    auto mixer = std::make_shared<LiveAudioMixer>(expectSystem);
    // Read once here and copied into the callback, so changing the engine in the middle of a
    // recording does not affect its mix.
    const bool local = Settings::transcriptionEngine() == TranscriptionEngine::Local;
    auto& coach = services_.recording.coach;
    // Weak references: the mixer's callback must not keep the coach's buffer or the transcriber
    // alive after their owners let go of them.
    std::weak_ptr<CoachAudioBuffer> buffer = coach ? coach->audioBuffer() : nullptr;
    std::weak_ptr<LiveTranscription> transcriber = services_.recording.localTranscriber;
    // Runs on the mixer's queue, one chunk after another: each chunk is posted to the
    // transcriber's serial queue from here, so the transcriber sees them in order.
    mixer->setOnMixed([buffer, transcriber, local](const std::vector<float>& chunk) {
        // The coach's buffer receives every chunk with either engine; only the local engine sends
        // them on to the transcriber.
        if (auto b = buffer.lock()) b->append(chunk);
        if (!local) return;
        if (auto t = transcriber.lock()) {
            // The chunk is copied into the task, because the reference is good only during this
            // call. The transcriber is locked again inside, as it may be gone by the time the
            // queue reaches the task.
            t->serialQueue().post([transcriber, chunk] {
                if (auto t = transcriber.lock()) t->appendMixedAudio(chunk);
            });
        }
    });
    // Taken before the mixer is moved into its member. The audio callbacks hold it weakly and lock
    // it for each push, so a callback that overlaps the end of the mix either finishes its push or
    // finds nothing.
    std::weak_ptr<LiveAudioMixer> weakMixer = mixer;
    monitor_->setOnPCM([weakMixer](const float* samples, std::size_t frames, int sampleRate) {
        if (auto m = weakMixer.lock()) m->pushMic(samples, frames, sampleRate, 1);
    });
    meetingRecorder_->systemRecorder().setOnPCM(
        [weakMixer](const float* samples, std::size_t count, int sampleRate) {
            if (auto m = weakMixer.lock()) m->pushSystem(samples, count, sampleRate);
        });
    liveMixer_ = std::move(mixer);
    MemoryFootprint::log(QStringLiteral("startLiveMixing"));
    if (local) {
        if (auto t = services_.recording.localTranscriber) {
            // The values are passed as parameters, which are copied into the coroutine. The lambda
            // is a temporary that ends with this statement, so captures would be gone after the
            // first suspension. Nobody waits for the result, so errors are dealt with inside.
            [](std::shared_ptr<LiveTranscription> t, std::optional<QString> language) -> QCoro::Task<void> {
                try {
                    co_await t->beginLive(std::move(language));
                } catch (const std::exception& e) {
                    // The job transcribes the file instead.
                    qCWarning(lcRecording, "live transcription did not begin: %s", e.what());
                }
            }(t, code(Settings::transcriptionLanguage()));
        }
    }
}

void AppState::stopLiveMixing() {
    // Without a mixer this does nothing, so every way of ending a recording can call it without
    // asking first.
    if (!liveMixer_) return;
    const auto before = MemoryFootprint::currentBytes();
    // The sources are disconnected before the mixer stops, so nothing new is pushed into it while
    // it shuts down.
    monitor_->setOnPCM(nullptr);
    meetingRecorder_->systemRecorder().setOnPCM(nullptr);
    liveMixer_->stop();
    liveMixer_.reset();
    MemoryFootprint::logRelease(QStringLiteral("stopLiveMixing"), before, MemoryFootprint::currentBytes());
}

// ---- quit and recovery -------------------------------------------------------------------------------

QCoro::Task<void> AppState::windDownRecordingForTermination() {
    QPointer<AppState> self(this);
    monitor_->stop();
    // A copy of the shared pointer: the start clears the member as it ends, while this function is
    // still waiting on the task.
    if (auto task = meetingStartTask_) {
        task->stop.request_stop();
        co_await task->done->wait();
        if (!self) co_return;
    }
    // A stop under way hands its recording to the job first.
    if (auto finishing = finishingDone_; finishing && recording_.kind == RecordingState::Kind::Finishing) {
        co_await finishing->wait();
        if (!self) co_return;
    }
    // Remembered here, because the next lines change the state that it is read from.
    const bool wasRecording = recording_.isRecording();
    if (wasRecording) {
        setRecordingTimeline(std::nullopt);
        setRecording(RecordingState::finishing());
    }
    stopLiveMixing();
    if (auto& coach = services_.recording.coach) coach->sessionDiscarded();
    if (wasRecording) {
        // No mixing while the desktop waits for the app to end: both tracks are
        // closed as they are and the folder is mixed at the next launch.
        monitor_->stopRecording();
        co_await meetingRecorder_->systemRecorder().stop();
        if (!self) co_return;
        qCInfo(lcRecording, "the recording in progress is kept for the next launch");
    }
    if (auto transcriber = services_.recording.localTranscriber) {
        co_await transcriber->discardLive();
        if (!self) co_return;
    }
    setScreenshotNote(QString());
    setRecording(RecordingState::idle());
}

// Looks for recordings that an earlier run left behind and treats them one after another in the
// background. The gate is stored first, so waitForRecovery has something to wait on from the
// moment this is called.
void AppState::startRecovery() {
    auto done = std::make_shared<ResultGate<void>>();
    recoveryDone_ = done;
    QStringList folders;
    try {
        folders = RecordingRecovery::findLeftovers(TempRoot::path());
    } catch (const TempRootError&) {
        // No private folder: nothing of ours can be there.
    }
    // What an earlier run could only keep aside goes into the notes folder once it takes it.
    folders << RecordingRecovery::findKept(MeetingRecorder::recoveryRoot());
    if (folders.isEmpty()) {
        // Nothing to recover: the gate opens at once, otherwise waiters would hang.
        done->succeed();
        return;
    }
    [](QPointer<AppState> self, QStringList folders, std::shared_ptr<ResultGate<void>> done) -> QCoro::Task<void> {
        struct Done {
            std::shared_ptr<ResultGate<void>> gate;
            ~Done() { gate->succeed(); }
        } signal{done};
        for (const QString& folder : folders) {
            if (!self) co_return;
            // Read anew for each folder, so a changed notes folder applies from the next recording
            // on.
            const QString notes = Settings::outputDirectory();
            Clock* clock = &self->recordingClock();
            const RecoveredRecording recovered =
                co_await RecordingRecovery::recover(folder, notes, MeetingRecorder::recoveryRoot(), clock);
            if (!self) co_return;
            // An empty message means there is nothing to tell the user about this folder.
            if (recovered.message.isEmpty()) continue;
            self->addFailedJob(jobTitle(recovered.startedAt), recovered.message, std::nullopt);
        }
    }(QPointer<AppState>(this), folders, done);
}

QCoro::Task<void> AppState::waitForRecovery() {
    // The local copy keeps the gate alive during the wait. If recovery was never started there is
    // no gate, and this returns immediately.
    if (auto done = recoveryDone_) co_await done->wait();
}

}  // namespace tz::app
