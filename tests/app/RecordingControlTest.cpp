// Recording control on a manual clock: the state hub, the 12-hour cap, the
// system-audio watchdog, the one automatic screenshot, start failures and
// permission alerts. The sound server is a double that delivers no audio.
// Before the fixture: its tz::test::detail would hide the clock's tz::detail.
#include "support/ManualClock.h"

#include "RecordingFixture.h"

#include "../audio/FakeAudioSystem.h"

#include "transcription/OnDeviceTranscriber.h"


#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <QFile>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using tz::app::RecordingState;
using Kind = tz::app::RecordingState::Kind;

namespace {

// Runs the real AppState on doubles, with two kinds of time. Timers follow the manual clock and
// move with advance(); work on other threads and the fake's delays take real time and need
// processEventsUntil or waitFor. A test that mixes them has to let each side finish before it
// moves the other, or the result depends on timing.
class RecordingControlTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        audio = std::make_shared<FakeAudioSystem>();
        state = std::make_unique<AppState>(services(audio, &clock));
        settle();
    }
    // A test that leaves early can still be recording. The discard finishes asynchronously, so it
    // is waited for before the state goes; the state goes before the base fixture, whose doubles
    // it uses.
    void TearDown() override {
        if (state && state->recording().isRecording()) {
            state->discardMeetingRecording();
            processEventsUntil([&] { return state->recording().isIdle(); });
        }
        state.reset();
        RecordingFixture::TearDown();
    }

    // Several passes, because handling one event can post another. This does not wait for other
    // threads.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Moves the clock in steps, letting the posted timer work run after each.
    void advance(double seconds, double step = 5) {
        // The last step is cut to what is left: 12 s at the default step of 5 moves 5, 5 and 2.
        // Small steps matter for timers that set themselves again after firing, since one large
        // jump gives them a single chance to run.
        for (double done = 0; done < seconds; done += step) {
            clock.advance(Seconds(std::min(step, seconds - done)));
            settle();
        }
    }
    // A refused start leaves the state idle, so the wait ends at once and the second check reports
    // the first card's message. The ASSERTs return from this helper, not from the test that called
    // it.
    void startRecording() {
        state->startMeetingRecording();
        ASSERT_TRUE(processEventsUntil([&] { return state->recording().kind != Kind::Starting; }, 10s));
        ASSERT_TRUE(state->recording().isRecording()) << (jobs->cards.empty() ? "" : jobs->cards[0].message.toStdString());
    }
    // Runs the event loop for the whole duration in real time, as the predicate never holds; the
    // manual clock stands still.
    static void waitFor(std::chrono::milliseconds duration) {
        processEventsUntil([] { return false; }, duration);
    }
    void waitIdle() { ASSERT_TRUE(processEventsUntil([&] { return state->recording().isIdle(); }, 10s)); }

    // AppState is built with a pointer to the clock, so the clock must outlive it: members are
    // destroyed in reverse order, state first.
    ManualClock clock;
    std::shared_ptr<FakeAudioSystem> audio;
    std::unique_ptr<AppState> state;
};

TEST_F(RecordingControlTest, TheHubStartsAndStopsTheSideActivitiesWithTheRecording) {
    startRecording();
    EXPECT_TRUE(state->recording().systemAudio);
    EXPECT_TRUE(state->systemLevel().isMetering());
    EXPECT_TRUE(endDetector->running);
    EXPECT_TRUE(cost->active);
    EXPECT_EQ(coach->calls, (std::vector<std::string>{"begin+system"}));
    EXPECT_TRUE(state->hasLiveMixer());
    ASSERT_TRUE(state->recordingTimeline());
    EXPECT_EQ(state->recordingTimeline()->startedAt, state->recording().started);

    // Pause: end detection and the meter stop, the state stays "recording".
    state->pauseMeetingRecording();
    EXPECT_TRUE(state->recording().isRecording());
    EXPECT_TRUE(state->recordingTimeline()->isPaused());
    EXPECT_TRUE(state->menuBarInputs().timelinePaused);
    EXPECT_FALSE(endDetector->running);
    EXPECT_FALSE(state->systemLevel().isMetering());
    EXPECT_TRUE(cost->active) << "the cost counter runs through a pause";

    // Moves time during the pause, so a silence timer restarted by the resume can be told from one
    // left at its old value.
    clock.advance(10s);
    state->resumeMeetingRecording();
    EXPECT_FALSE(state->recordingTimeline()->isPaused());
    EXPECT_TRUE(endDetector->running);
    EXPECT_TRUE(state->systemLevel().isMetering());
    EXPECT_EQ(endDetector->lastAudibleAt(), clock.now()) << "a resume restarts the silence timer";

    std::vector<Kind> states;
    // Connected only after the pause and resume, so the list holds just the changes that the
    // discard makes.
    QObject::connect(state.get(), &AppState::recordingChanged, [&] { states.push_back(state->recording().kind); });
    state->discardMeetingRecording();
    // Checked before the wait: these activities stop inside the discard call, while the recording
    // itself still has to finish.
    EXPECT_FALSE(endDetector->running);
    EXPECT_FALSE(cost->active);
    EXPECT_FALSE(state->hasLiveMixer());
    waitIdle();
    EXPECT_EQ(states, (std::vector<Kind>{Kind::Finishing, Kind::Idle}));
    // The double notes its calls in order, so this also shows that the pause and the resume added
    // none.
    EXPECT_EQ(coach->calls, (std::vector<std::string>{"begin+system", "discarded"}));
    EXPECT_EQ(transcriber->discards, 1);
    EXPECT_TRUE(workFolders().isEmpty());
    EXPECT_TRUE(jobs->cards.empty());
    EXPECT_FALSE(state->monitor().isRunning()) << "the monitor started for the recording is released";
}

// The encoder fails for want of space: the card gives its reason and where the
// tracks are as two sentences, and the tracks moved across file systems into
// the recovered-recordings folder stay readable by this user only.
TEST_F(RecordingControlTest, AnEncoderFailureKeepsTheTracksPrivateAndSaysWhereInASentenceOfItsOwn) {
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/tz-data-XXXXXX"));
    struct stat a {}, b {};
    // On one file system the tracks could be moved by a rename, which keeps their mode. Different
    // device numbers force a copy, and a copy makes new files whose permissions have to be seen
    // to.
    if (!otherFileSystem.isValid() || ::stat(QFile::encodeName(otherFileSystem.path()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(tempRoot_.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system in /dev/shm to move the tracks across";
    qputenv("XDG_DATA_HOME", otherFileSystem.path().toUtf8());
    startRecording();
    const QString folder = *state->meetingRecorder().workDir();
    for (int i = 0; i < 10; ++i) audio->deliverToLatestInput(4800);  // a second of the microphone
    // Gives the recorder real time to take in the audio. Without any, the stop would end in "No
    // audio was captured" and not get as far as the encoder.
    waitFor(300ms);
    state->meetingRecorder().encoder = [](QStringList, QString) -> QCoro::Task<void> {
        // The co_return below makes the lambda a coroutine, so this exception is kept in the task
        // and comes out where the task is awaited, not from the call itself.
        throw std::runtime_error("Could not write the encoded audio (No space left on device)");
        co_return;
    };
    state->stopMeetingRecordingAndTranscribe();
    waitIdle();
    const QString root = otherFileSystem.path() + "/Tavi Zorvik/Recovered Recordings";
    const auto kept = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    const QString where = kept.first().absoluteFilePath();
    ASSERT_EQ(jobs->cards.size(), 1u);
    // The thrown text has no full stop; the card supplies it, so that the place of the tracks
    // follows as a second sentence.
    EXPECT_EQ(jobs->cards[0].message, "Could not write the encoded audio (No space left on device). The recorded "
                                      "audio was kept in “" + where + "”.");
    const auto files = QDir(where).entryInfoList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QFileInfo& file : files)
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                        QFileDevice::WriteOther),
                  0)
            << file.fileName().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(RecordingControlTest, StartIsRefusedOutsideIdleAndWhenSignedOut) {
    signedIn = false;
    state->startMeetingRecording();
    EXPECT_TRUE(state->recording().isIdle());
    ASSERT_EQ(jobs->cards.size(), 1u);
    EXPECT_EQ(jobs->cards[0].message, "Sign in with your Zorvik Team account first.");
    EXPECT_EQ(jobs->cards[0].title, AppState::jobTitle(clock.now()));
    EXPECT_FALSE(jobs->cards[0].code);

    signedIn = true;
    state->startMeetingRecording();
    // Starting is set inside the call, so the second press below meets it before the event loop
    // has run and is ignored. One work folder at the end is the proof.
    EXPECT_EQ(state->recording().kind, Kind::Starting);
    state->startMeetingRecording();  // pressed twice
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isRecording(); }));
    EXPECT_EQ(workFolders().size(), 1);
}

TEST_F(RecordingControlTest, AMicrophoneThatFailsGivesCardsThatTheNextStartClears) {
    audio->noInput = true;
    // Two failed starts leave two cards: a start clears the old ones when it succeeds, not when it
    // is tried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        state->startMeetingRecording();
        waitIdle();
    }
    ASSERT_EQ(jobs->cards.size(), 2u);
    for (const auto& card : jobs->cards) {
        EXPECT_EQ(card.code, QStringLiteral("audio_capture_start_failed"));
        EXPECT_EQ(card.message, "Could not start audio capture: No usable microphone found — check your input "
                                "device in your desktop's sound settings");
    }
    EXPECT_TRUE(workFolders().isEmpty());
    jobs->addFailedJob("Meeting at 9:00 AM", "Some other failure", std::nullopt);

    audio->noInput = false;
    startRecording();
    ASSERT_EQ(jobs->cards.size(), 1u) << "only the capture start failures are cleared";
    EXPECT_EQ(jobs->cards[0].message, "Some other failure");
}

TEST_F(RecordingControlTest, TheTwelveHourCapStopsEvenAPausedRecording) {
    startRecording();
    const QDateTime started = state->recording().started;
    state->pauseMeetingRecording();
    // 12 h are 43200 s. This goes to 43140 s in steps of up to 600, a minute short of the cap; the
    // next call reaches it at its second step of 30. The time spent paused counts in full.
    advance(43200 - 60, 600);
    EXPECT_TRUE(state->recording().isRecording());
    advance(120, 30);
    waitIdle();
    // The double delivers no audio, so the stop finds none: the card names the recording's start.
    ASSERT_EQ(jobs->cards.size(), 1u);
    EXPECT_EQ(jobs->cards[0].title, AppState::jobTitle(started));
    EXPECT_EQ(jobs->cards[0].message, "No audio was captured");
    EXPECT_TRUE(jobs->jobs.empty());
    EXPECT_TRUE(workFolders().isEmpty());
    // "ended" and not "discarded": the cap stops the recording, it does not throw it away.
    EXPECT_EQ(coach->calls, (std::vector<std::string>{"begin+system", "ended"}));
}

// Collects the log lines of the system-audio category while alive.
class SystemAudioLog {
public:
    // Qt takes a plain function as message handler, so the lines are kept in static storage,
    // shared by all instances and emptied here. Only one instance should be alive at a time.
    SystemAudioLog() {
        lines().clear();
        previous_ = qInstallMessageHandler(&SystemAudioLog::handle);
    }
    ~SystemAudioLog() { qInstallMessageHandler(previous_); }
    int count(const QString& text) const {
        // Messages can come from another thread while the test reads, so the handler and the
        // readers take the same lock.
        std::lock_guard lock(mutex());
        return int(std::count_if(lines().begin(), lines().end(), [&](const QString& l) { return l.contains(text); }));
    }
    QString first(const QString& text) const {
        std::lock_guard lock(mutex());
        for (const QString& l : lines())
            if (l.contains(text)) return l;
        return {};
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        // Other categories are dropped, not passed to the previous handler, so they print nothing
        // while the log is alive. The null check comes first because the context may have no
        // category.
        if (!context.category || QString::fromLatin1(context.category) != "team.zorvik.corvalis.system-audio") return;
        std::lock_guard lock(mutex());
        lines() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

TEST_F(RecordingControlTest, TheWatchdogRestartsInaudibleSystemAudioAtMostEveryFiveMinutes) {
    struct Case {
        const char* name;
        bool capturing;
        // Worked through for the first case: at 60 s it is too early, 90 s of silence bring the
        // first restart, 360 s is only 270 s after it, and at 390 s the five minutes are over and
        // the second one comes.
        std::vector<int> restartsAt;  // restarts after 60, 90, 360 and 390 s
    };
    for (const Case& c : {Case{"meeting app on the microphone", true, {0, 1, 1, 2}},
                          Case{"no other app on the microphone", false, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        SystemAudioLog log;
        endDetector->capturing = c.capturing;
        startRecording();
        std::vector<int> restarts;
        const std::vector<double> checks{60, 90, 360, 390};
        for (std::size_t i = 0; i < checks.size(); ++i) {
            // The checks are times since the start, so each round moves the clock by the
            // difference: 60, 30, 270 and 30 s.
            const double elapsed = state->recording().started.msecsTo(clock.now()) / 1000.0;
            advance(checks[i] - elapsed, 30);
            restarts.push_back(log.count("watchdog: meeting app capturing"));
            // The new stream opens on the recorder's own queue; the clock waits for it.
            ASSERT_TRUE(processEventsUntil(
                [&] { return log.count("system audio capture restarted") >= restarts.back(); }, 10s));
        }
        EXPECT_EQ(restarts, c.restartsAt);
        if (c.capturing) {
            // "buffers flowing: false" because the double delivers no audio at all. first() picks
            // the restart at 90 s, not the later one.
            EXPECT_EQ(log.first("watchdog:"), "watchdog: meeting app capturing but system audio inaudible for 90s "
                                              "(buffers flowing: false) — restarting capture");
        }
        state->discardMeetingRecording();
        waitIdle();
    }
}

TEST_F(RecordingControlTest, MicrophoneAccessRemovedPausesTheRecordingAndBlocksResume) {
    startRecording();
    refused.insert(int(platform::CapturePermission::Microphone));
    // Nothing announces the change to the refused set; the app has to find it on its own clock,
    // and one 30 s step is enough.
    advance(30, 30);
    EXPECT_TRUE(state->recordingTimeline()->isPaused());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Tavi paused the recording because microphone access was removed. Allow access in "
                                 "System Settings, then resume the recording.");
    state->resumeMeetingRecording();
    EXPECT_TRUE(state->recordingTimeline()->isPaused());
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].message,
              "Allow Tavi to use your microphone in System Settings, then try resuming the recording again.");
    refused.clear();
    state->resumeMeetingRecording();
    EXPECT_FALSE(state->recordingTimeline()->isPaused());
}

TEST_F(RecordingControlTest, OneAutomaticScreenshotAtThreeMinutesWhenRunning) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> before;  // at 100 s
        bool expected;
    };
    const std::vector<Case> cases{
        {"running", [](AppState&) {}, true},
        {"paused", [](AppState& s) { s.pauseMeetingRecording(); }, false},
        {"paused and resumed", [](AppState& s) { s.pauseMeetingRecording(); s.resumeMeetingRecording(); }, true},
        {"switched off", [](AppState& s) { s.setAutoScreenshotEnabled(false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->setAutoScreenshotEnabled(true);
        startRecording();
        advance(100, 50);
        c.before(*state);
        // 100 s and 79 s make 179, one second short of the three minutes; the single second after
        // it reaches 180, where the screenshot is due.
        advance(79, 79);
        EXPECT_TRUE(state->meetingRecorder().screenshots().empty());
        advance(1, 1);
        // Taking a screenshot finishes in real time. In the cases that expect none the full 500 ms
        // pass, time for an unwanted one to turn up.
        processEventsUntil([&] { return !state->meetingRecorder().screenshots().empty(); }, 500ms);
        EXPECT_EQ(state->meetingRecorder().screenshots().size(), c.expected ? 1u : 0u);
        advance(600, 100);
        EXPECT_EQ(state->meetingRecorder().screenshots().size(), c.expected ? 1u : 0u) << "never repeated";
        if (c.expected) {
            EXPECT_EQ(state->screenshotNote(), "Screenshot 1 captured — embedded in the notes when you stop.");
        }
        state->discardMeetingRecording();
        waitIdle();
        EXPECT_TRUE(state->screenshotNote().isEmpty());
    }
}

TEST_F(RecordingControlTest, ManualScreenshotsCountUpAndFailuresSayWhy) {
    state->setScreenshotNote("an earlier recording's note");
    startRecording();
    EXPECT_TRUE(state->screenshotNote().isEmpty()) << "a successful start clears the note";
    for (int n = 1; n <= 4; ++n) {
        state->captureMeetingScreenshot();
        // Each capture has to be in the list before the next is asked for, so the numbers in the
        // note and the file name follow the count.
        ASSERT_TRUE(processEventsUntil([&] { return int(state->meetingRecorder().screenshots().size()) == n; }));
    }
    EXPECT_EQ(state->screenshotNote(), "Screenshot 4 captured — embedded in the notes when you stop.");
    EXPECT_TRUE(QFileInfo(state->meetingRecorder().screenshots().back().filePath).fileName() == "screenshot-4.jpg");

    // A capture that fails although access is allowed changes the note and raises no alert.
    screen->fail = true;
    state->captureMeetingScreenshot();
    ASSERT_TRUE(processEventsUntil([&] { return state->screenshotNote().startsWith("Could not"); }));
    EXPECT_EQ(state->screenshotNote(), "Could not capture a screenshot. Try again.");
    EXPECT_TRUE(alerts.empty());

    // screen->fail is still set, yet the missing permission is what gets reported, this time with
    // an alert.
    refused.insert(int(platform::CapturePermission::ScreenRecording));
    state->captureMeetingScreenshot();
    ASSERT_TRUE(processEventsUntil([&] { return state->screenshotNote().startsWith("Screenshot unavailable"); }));
    EXPECT_EQ(state->screenshotNote(), "Screenshot unavailable until screen recording is allowed.");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Screen recording access needed");

    state->pauseMeetingRecording();
    screen->fail = false;
    state->captureMeetingScreenshot();
    settle();
    EXPECT_EQ(state->meetingRecorder().screenshots().size(), 4u) << "no screenshot while paused";
}

TEST_F(RecordingControlTest, RefusedSystemAudioIsReportedOncePerRecording) {
    startRecording();
    auto& system = state->meetingRecorder().systemRecorder();
    // Calls the recorder's callback directly. The second report of the same refusal adds no alert,
    // and the flag follows a later grant.
    system.onPermissionChange(false);
    system.onPermissionChange(false);
    EXPECT_TRUE(state->systemAudioPermissionMissing());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Meeting audio access needed");
    EXPECT_EQ(alerts[0].dismiss, "Keep Recording");
    EXPECT_EQ(state->verifiedMeetingAudioAccess(), false);
    system.onPermissionChange(true);
    EXPECT_FALSE(state->systemAudioPermissionMissing());
}

TEST_F(RecordingControlTest, AWriteFailureIsShownWhileItLastsAndTheCoachGivesItsSpaceAtOnce) {
    startRecording();
    ASSERT_TRUE(coach->buffer);
    const QString spool = coach->buffer->filePath();
    coach->buffer->append(std::vector<float>(16000, 0.25f));
    ASSERT_EQ(coach->buffer->totalFrames(), 16000);
    ASSERT_TRUE(QFile::exists(spool));

    // Blocks the disk could not keep up with are shown, and cost the coach nothing.
    state->meetingRecorder().onWriteError("0.5 s of audio was lost: the recording fell behind.");
    EXPECT_EQ(state->recordingWriteError(), "0.5 s of audio was lost: the recording fell behind.");
    EXPECT_EQ(coach->buffer->totalFrames(), 16000);

    // Unlike lost blocks, a failed write to disk ends the coach's spool. This text also comes
    // without a full stop and gets one, while the earlier one, which has it, is shown unchanged.
    state->meetingRecorder().onWriteError("The recording could not be written to disk: No space left on device");
    EXPECT_EQ(state->recordingWriteError(), "The recording could not be written to disk: No space left on device.");
    EXPECT_TRUE(state->recording().isRecording()) << "the recording goes on with what can be written";
    // The tracks hit the full disk first: the coach's spool stops and its file goes.
    EXPECT_EQ(coach->buffer->totalFrames(), 0);
    EXPECT_FALSE(QFile::exists(spool));
    // An append after that is dropped: it must not bring the file back and take space from the
    // tracks.
    coach->buffer->append(std::vector<float>(16000, 0.25f));
    EXPECT_EQ(coach->buffer->totalFrames(), 0);
    EXPECT_FALSE(QFile::exists(spool));

    // The disk takes the tracks again: the card is back to normal.
    state->meetingRecorder().onWriteRecovered();
    EXPECT_TRUE(state->recordingWriteError().isEmpty());
    // A second error, left standing through the discard, gives the next start something old to
    // clear.
    state->meetingRecorder().onWriteError("The recording could not be written to disk: No space left on device");
    state->discardMeetingRecording();
    waitIdle();
    startRecording();
    EXPECT_TRUE(state->recordingWriteError().isEmpty());
}

// A track whose device or sound server went away is named on the card, with the
// reason, until it records again; the meter shows silence meanwhile.
TEST_F(RecordingControlTest, ATrackThatIsNotRecordingIsNamedUntilItRecordsAgain) {
    startRecording();
    auto& system = state->meetingRecorder().systemRecorder();
    ASSERT_TRUE(system.isCapturing());
    // Set before the stream fails, or the recorder could open it again at once and no message
    // would show.
    audio->noOutput = true;
    audio->failLatestOutput();
    ASSERT_TRUE(processEventsUntil([&] { return !state->recordingWriteError().isEmpty(); }, 10s));
    // The reason follows what keeps it off: the server answers, the device is not there.
    ASSERT_TRUE(processEventsUntil([&] { return state->recordingWriteError().contains("its device went away"); }, 10s))
        << state->recordingWriteError().toStdString();
    EXPECT_EQ(state->recordingWriteError(),
              "The meeting audio is not being recorded (its device went away); it is recorded again as soon as "
              "it is back.");
    EXPECT_EQ(state->systemLevel().level(), 0.0);

    audio->noInput = true;
    audio->failLatestInput();
    ASSERT_TRUE(processEventsUntil([&] { return state->recordingWriteError().startsWith("Neither"); }, 10s))
        << state->recordingWriteError().toStdString();
    // Two waits again: the message names both tracks first, and the reason may still change until
    // the device is known to be gone.
    ASSERT_TRUE(processEventsUntil(
        [&] { return state->recordingWriteError().startsWith("Neither") && state->recordingWriteError().contains("its device"); },
        10s))
        << state->recordingWriteError().toStdString();
    EXPECT_EQ(state->recordingWriteError(),
              "Neither your microphone nor the meeting audio is being recorded (its device went away); both are "
              "recorded again as soon as they are back.");
    EXPECT_FALSE(state->micLevel().inputDeviceName().has_value());
    // The meter shows the microphone's own state, not the meeting audio.
    EXPECT_FALSE(state->micLevel().isMetering());

    audio->noInput = false;
    ASSERT_TRUE(processEventsUntil([&] { return state->recordingWriteError().startsWith("The meeting"); }, 30s))
        << state->recordingWriteError().toStdString();
    EXPECT_TRUE(state->micLevel().inputDeviceName().has_value());
    EXPECT_TRUE(state->micLevel().isMetering());
    audio->noOutput = false;
    // The meeting audio is looked for again on the recording's clock.
    for (int i = 0; i < 40 && !state->recordingWriteError().isEmpty(); ++i) {
        // Each round moves the clock one second for the retry and then allows 200 ms of real time
        // for the stream to open, up to 40 s on the clock.
        advance(1, 1);
        processEventsUntil([&] { return state->recordingWriteError().isEmpty(); }, 200ms);
    }
    EXPECT_TRUE(state->recordingWriteError().isEmpty()) << state->recordingWriteError().toStdString();
    EXPECT_TRUE(system.isCapturing());
    EXPECT_TRUE(state->recording().isRecording());
}

// Disabled: whether the system-audio start's own 8 s limit fires before the
// recorder's 12 s limit depends on when the delayed fake stream is opened, so
// the start sometimes completes without system audio instead of timing out.
// The limit needs a fake whose open blocks until the test releases it.
TEST_F(RecordingControlTest, DISABLED_ARecorderStartOverItsTimeLimitGivesACardAndLeavesNothing) {
    audio->outputDelayMs = 1500;
    state->startMeetingRecording();
    ASSERT_TRUE(processEventsUntil([&] { return audio->outputOpens.load() == 0 && state->monitor().isRunning(); }));
    settle();
    advance(11, 1);
    EXPECT_EQ(state->recording().kind, Kind::Starting);
    advance(1, 1);
    waitIdle();
    ASSERT_EQ(jobs->cards.size(), 1u);
    EXPECT_EQ(jobs->cards[0].message, "Could not start recording: Timed out after 12s");
    EXPECT_FALSE(jobs->cards[0].code);
    EXPECT_FALSE(state->recordingTimeline());
    EXPECT_FALSE(state->monitor().isRunning()) << "the monitor started for the recording is released";
    // The late start ends in the background: no folder, no stream left open.
    waitFor(2000ms);
    ASSERT_TRUE(processEventsUntil([&] { return audio->openStreams.load() == 0; }));
    EXPECT_TRUE(workFolders().isEmpty());
    audio->outputDelayMs = 0;
    startRecording();
    EXPECT_EQ(workFolders().size(), 1);
}

TEST_F(RecordingControlTest, AMicrophoneThatARoomUsesStaysOnAfterTheRecording) {
    // The monitor runs before the recording starts, so the recording did not start it and must
    // leave it running. Where the recording does start it, as in the first test, it is released at
    // the end.
    runTask(state->monitor().start());
    ASSERT_TRUE(state->monitor().isRunning());
    state->setStatus(app::ConnectionStatus::Connected);
    startRecording();
    state->discardMeetingRecording();
    waitIdle();
    EXPECT_TRUE(state->monitor().isRunning()) << "the room still listens";
    startRecording();
    state->stopMeetingRecordingAndTranscribe();
    waitIdle();
    EXPECT_TRUE(state->monitor().isRunning());
    // No recording will stop this monitor, so the test ends the room and stops it itself.
    state->setStatus(app::ConnectionStatus::Disconnected);
    state->monitor().stop();
}

TEST_F(RecordingControlTest, QuitWhileStartingCancelsTheStartWithoutACard) {
    // Opening the system-audio stream takes 300 ms, which holds the start open long enough for the
    // quit to fall into it.
    audio->outputDelayMs = 300;
    state->startMeetingRecording();
    ASSERT_TRUE(processEventsUntil([&] { return audio->outputOpens.load() == 0 && state->monitor().isRunning(); }));
    runTask(state->prepareForTermination());
    EXPECT_TRUE(state->recording().isIdle());
    EXPECT_TRUE(jobs->cards.empty());
    // The abandoned recorder start runs on in the background and leaves nothing behind.
    waitFor(600ms);  // longer than the delayed stream open
    ASSERT_TRUE(processEventsUntil([&] { return audio->openStreams.load() == 0; }));
    EXPECT_TRUE(workFolders().isEmpty());
    // Being idle would normally allow a start; after the termination call it is still refused.
    state->startMeetingRecording();
    EXPECT_TRUE(state->recording().isIdle()) << "no start while quitting";
}

}  // namespace

namespace {
// The on-device models as the state object sees them: it only counts releases.
struct CountingOnDevice final : OnDeviceTranscriber {
    QCoro::Task<LocalTranscript> finishLive() override { co_return LocalTranscript{}; }
    QCoro::Task<LocalTranscript> transcribeFile(QString, std::optional<QString>) override {
        co_return LocalTranscript{};
    }
    QCoro::Task<void> prepare(std::function<void(std::optional<double>, QString)>) override { co_return; }
    QCoro::Task<void> deleteModels() override { co_return; }
    QCoro::Task<void> unload() override {
        // QCoro tasks run as soon as they are called, so the count rises even if the caller does
        // not await the task.
        ++unloads;
        co_return;
    }
    bool isModelInstalled() const override { return true; }
    int unloads = 0;
};
}  // namespace

TEST_F(RecordingControlTest, LoadedModelsGoWhenARecordingIsDiscardedOrTheEngineSwitchesWhileIdle) {
    // The on-device double has to be in the services when AppState is built, so the fixture's
    // state is replaced. The old one goes first, since both use the same audio double and clock.
    state.reset();
    auto onDevice = std::make_shared<CountingOnDevice>();
    auto s = services(audio, &clock);
    s.onDevice = onDevice;
    state = std::make_unique<AppState>(std::move(s));
    settle();
    state->setTranscriptionEngine(TranscriptionEngine::Local);
    startRecording();
    settle();
    // Counted from here, because choosing the engine above while idle may already have released
    // models.
    const int atStart = onDevice->unloads;
    // A recording's live transcription keeps the models: a switch meanwhile lets nothing go.
    state->setTranscriptionEngine(TranscriptionEngine::Cloud);
    // Back to Local, so that the later change to Cloud is a real switch.
    state->setTranscriptionEngine(TranscriptionEngine::Local);
    settle();
    EXPECT_EQ(onDevice->unloads, atStart);
    state->discardMeetingRecording();
    waitIdle();
    ASSERT_TRUE(processEventsUntil([&] { return onDevice->unloads == atStart + 1; }, 5s))
        << "a discarded recording releases the models";
    state->setTranscriptionEngine(TranscriptionEngine::Cloud);
    ASSERT_TRUE(processEventsUntil([&] { return onDevice->unloads == atStart + 2; }, 5s))
        << "an engine switch while idle releases them";
    settle();
    EXPECT_EQ(onDevice->unloads, atStart + 2);
}
