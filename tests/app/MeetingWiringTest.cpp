// The meeting managers wired into the central state, on the fake desktop
// bundle and a manual clock: start detection follows its conditions, a
// detected meeting is offered and recorded, an ended meeting is offered to
// stop, and the settings close or withdraw the offers.
// Before the fixture: its tz::test::detail would hide the clock's tz::detail.
#include "support/ManualClock.h"

#include "RecordingFixture.h"

#include "../audio/FakeAudioSystem.h"
#include "meetings/MeetingDetector.h"
#include "meetings/MeetingEndDetector.h"
#include "meetings/MeetingOffers.h"
#include "meetings/MeetingPromptPanel.h"
#include "meetings/UpcomingMeeting.h"
#include "support/FakePlatform.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using Kind = tz::app::RecordingState::Kind;

namespace {

// Runs a real AppState on fake platform services: a test changes a fake, moves the clock with
// advance() and reads what the state object made of it.
class MeetingWiringTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        audio = std::make_shared<FakeAudioSystem>();
        auto s = services(audio, platform.clock.get());
        // The real detectors and offers, not the fixture's doubles.
        s.recording.meetingEndDetector = nullptr;
        s.recording.meetingPrompt = nullptr;
        // The fixture keeps the same fakes it hands over, so a later setInUse() on its side is
        // what AppState sees.
        s.microphoneUse = platform.microphoneUse;
        s.systemEvents = platform.systemEvents;
        s.desktop = platform.desktop;
        state = std::make_unique<AppState>(std::move(s));
        settle();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a failed SetUp, so state may be null. A recording
        // can still run here, as after the pause and resume test, and is discarded before AppState
        // goes.
        if (state && state->recording().isRecording()) {
            state->discardMeetingRecording();
            processEventsUntil([&] { return state->recording().isIdle(); });
        }
        // The base TearDown runs before this fixture's members are destroyed, so AppState is
        // released by hand first.
        state.reset();
        RecordingFixture::TearDown();
    }
    // Runs queued events without waiting for new ones; several passes give work set off by one
    // pass a turn in the next. Changes that take longer are awaited with processEventsUntil().
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Moves the clock in small steps and settles after each, so that the event-loop work of one
    // step is done before the next. The last step is cut to fit: advance(2.5) moves 1, 1 and 0.5
    // seconds.
    void advance(double seconds, double step = 1) {
        for (double done = 0; done < seconds; done += step) {
            platform.clock->advance(Seconds(std::min(step, seconds - done)));
            settle();
        }
    }
    // Another app takes the microphone long enough to count as a meeting.
    void meetingStarts() {
        platform.microphoneUse->setInUse(true);
        settle();
        advance(4);
        // A failed ASSERT leaves only this helper; the failure is recorded, but the calling test
        // goes on.
        ASSERT_TRUE(state->meetingPrompt().isShown());
        ASSERT_TRUE(state->meetingOffers().startPromptShowing());
    }
    bool detecting() { return state->meetingDetector().enabled(); }

    FakePlatform platform;
    std::shared_ptr<FakeAudioSystem> audio;
    std::unique_ptr<AppState> state;
};

TEST_F(MeetingWiringTest, DetectionRunsOnlyWhileEnabledSignedInAndIdle) {
    EXPECT_TRUE(detecting()) << "switched on at the end of construction";
    // Exactly one listener: construction must not subscribe twice.
    EXPECT_EQ(platform.microphoneUse->listeners.size(), 1);

    state->setMeetingDetectionEnabled(false);
    EXPECT_FALSE(detecting());
    EXPECT_TRUE(platform.microphoneUse->listeners.isEmpty()) << "no sound server watch while off";
    state->setMeetingDetectionEnabled(true);
    EXPECT_TRUE(detecting());

    signedIn = false;
    state->updateMeetingDetector();  // as a change of the signed-in user does
    EXPECT_FALSE(detecting());
    signedIn = true;
    state->updateMeetingDetector();
    EXPECT_TRUE(detecting());

    // Each recording state but idle switches it off; so does our own microphone monitor.
    for (const auto& busy : {app::RecordingState::starting(), app::RecordingState::finishing()}) {
        // The state is set directly and no settle() follows, so the detector has to react within
        // the call itself.
        state->setRecording(busy);
        EXPECT_FALSE(detecting());
        state->setRecording(app::RecordingState::idle());
        EXPECT_TRUE(detecting());
    }
    state->startMeetingRecording();
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isRecording(); }));
    EXPECT_FALSE(detecting());
    state->discardMeetingRecording();
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isIdle(); }));
    // An idle recording state is not enough for detection, so the remaining events run and the
    // monitor is checked first.
    settle();
    EXPECT_FALSE(state->monitor().isRunning());
    EXPECT_TRUE(detecting()) << "back on once the recording and its monitor ended";
}

TEST_F(MeetingWiringTest, ADetectedMeetingIsOfferedAndRecordedThenItsEndIsOfferedAndStopped) {
    meetingStarts();
    ASSERT_TRUE(state->meetingPrompt().remaining().has_value()) << "the start offer counts down";

    // Nobody answers: the countdown starts the recording through the state object.
    advance(31);
    // The countdown has run out within those 31 seconds, but the start still passes through the
    // event loop, so the recording is waited for.
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isRecording(); }));
    EXPECT_FALSE(state->meetingPrompt().isShown());
    EXPECT_FALSE(state->meetingOffers().startPromptShowing());
    EXPECT_FALSE(detecting());
    EXPECT_TRUE(state->meetingEndDetector().running()) << "entering the recording starts end detection";

    // The meeting app lets the microphone go: the end offer comes and its countdown stops the recording.
    advance(4);  // a poll sees the meeting app recording
    // Checked before the release, so that what follows is a true change from capturing to not
    // capturing.
    EXPECT_TRUE(state->meetingEndDetector().meetingAppIsCapturing());
    platform.microphoneUse->setInUse(false);
    advance(8);
    // The panel that carried the start offer now carries the end offer; the flag in the offers
    // object tells which of the two it is.
    ASSERT_TRUE(state->meetingPrompt().isShown());
    EXPECT_TRUE(state->meetingOffers().endPromptShowing());

    // Listening begins once the end offer is up, so the front of the list is the first state its
    // countdown brings about. The final idle alone could not tell a stop from a discard.
    std::vector<Kind> states;
    QObject::connect(state.get(), &AppState::recordingChanged, [&] { states.push_back(state->recording().kind); });
    advance(61);
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isIdle(); }));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), Kind::Finishing) << "stopped and handed on, not discarded";
    EXPECT_FALSE(state->meetingEndDetector().running());
    EXPECT_FALSE(state->meetingOffers().endPromptShowing());
}

// The detector is read straight after each call, so pausing and resuming must switch it without
// help from the event loop.
TEST_F(MeetingWiringTest, PauseAndResumeStopAndRestartEndDetection) {
    state->startMeetingRecording();
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isRecording(); }));
    ASSERT_TRUE(state->meetingEndDetector().running());
    state->pauseMeetingRecording();
    EXPECT_FALSE(state->meetingEndDetector().running());
    state->resumeMeetingRecording();
    EXPECT_TRUE(state->meetingEndDetector().running());
}

TEST_F(MeetingWiringTest, SuppressingPopupsClosesAndSwitchingDetectionOffWithdrawsTheStartOffer) {
    meetingStarts();
    state->setSuppressMeetingPopups(true);
    // Panel and offer are checked apart, as a closed panel could leave its offer pending.
    EXPECT_FALSE(state->meetingPrompt().isShown());
    EXPECT_FALSE(state->meetingOffers().startPromptShowing());
    // Popups must be allowed again, or the second meetingStarts() would find no offer.
    state->setSuppressMeetingPopups(false);

    platform.microphoneUse->setInUse(false);
    advance(15);  // released, then re-armed
    meetingStarts();
    state->setMeetingDetectionEnabled(false);
    EXPECT_FALSE(state->meetingPrompt().isShown());
    EXPECT_FALSE(state->meetingOffers().startPromptShowing());
    // The same 31 seconds let an untouched countdown start a recording in the test above, so one
    // left running would show here.
    advance(31);
    EXPECT_TRUE(state->recording().isIdle()) << "a withdrawn offer starts nothing";
}

// The calendar link comes first, then the join link, and a link of another kind is passed over. In
// the second case a file link gives way to the join link; in the last two neither will do and
// nothing opens.
TEST_F(MeetingWiringTest, CalendarLinksOpenThroughTheDesktopOnlyAsWebLinks) {
    struct Case {
        std::optional<QString> calendarUrl;
        QString joinUrl;
        std::optional<QString> opened;
    };
    const Case cases[] = {
        {QStringLiteral("https://cal.example/e/1"), QStringLiteral("https://meet.example/j"),
         QStringLiteral("https://cal.example/e/1")},
        {QStringLiteral("file:///etc/passwd"), QStringLiteral("https://meet.example/j"),
         QStringLiteral("https://meet.example/j")},
        {std::nullopt, QStringLiteral("javascript:alert(1)"), std::nullopt},
        {QStringLiteral("smb://host/share"), QStringLiteral("/usr/bin/xterm"), std::nullopt},
    };
    for (const auto& c : cases) {
        // The fake collects opened links across calls; without clearing, the second case would
        // count two instead of one.
        platform.desktop->opened.clear();
        meetings::UpcomingMeeting meeting;
        meeting.id = QStringLiteral("m1");
        meeting.title = QStringLiteral("Planning");
        meeting.startsAt = platform.clock->now().addSecs(120);
        meeting.joinUrl = c.joinUrl;
        meeting.calendarUrl = c.calendarUrl;
        state->openCalendarEvent(meeting);
        if (c.opened) {
            // Must be an ASSERT, because the next line reads the first element.
            ASSERT_EQ(platform.desktop->opened.size(), 1) << c.joinUrl.toStdString();
            EXPECT_EQ(platform.desktop->opened[0].toString(), *c.opened);
        } else {
            EXPECT_TRUE(platform.desktop->opened.isEmpty()) << c.joinUrl.toStdString();
        }
    }
}

}  // namespace
