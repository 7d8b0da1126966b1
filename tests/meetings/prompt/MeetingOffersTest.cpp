// The start, end and calendar offers on one prompt, with a stand-in for the
// app's recording side, on the manual clock and the X server; screenshots of
// the three prompts land in build-test/screenshots/.
#include "meetings/MeetingEndDetector.h"
#include "meetings/MeetingOffers.h"
#include "meetings/MeetingPromptPanel.h"
#include "meetings/MeetingPromptView.h"
#include "meetings/MeetingStartTracker.h"

// ManualClock.h before the task helpers: both have a detail namespace.
#include "support/ManualClock.h"

#include "PromptTestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QToolButton>

using namespace tz;
using namespace tz::meetings;
using namespace tz::test;
using Recording = MeetingOffersHost::Recording;

namespace {

// The getters answer from public fields, so a test can change a condition while a prompt is up.
// The recording actions only count: starting or stopping leaves the recording field as it was, and
// a test that needs another state must set it itself.
class TestHost final : public MeetingOffersHost {
public:
    Recording recordingState() const override { return recording; }
    bool recordingPaused() const override { return paused; }
    bool isSignedIn() const override { return signedIn; }
    bool isAppEditionUser() const override { return appEdition; }
    bool isPreparingForTermination() const override { return quitting; }
    bool microphoneAuthorized() const override { return authorized; }
    bool meetingDetectionEnabled() const override { return detection; }
    bool suppressMeetingPopups() const override { return suppressed; }
    QString transcriptionCostLabel() const override { return "5 credits/min"; }
    // The callbacks capture this host and write to its fields, so they must not run after it is
    // destroyed. A change of the sync toggle lands in syncSetting, which also seeds the next set
    // of options.
    std::shared_ptr<MeetingPromptNoteOptions> makeNoteOptions() override {
        MeetingPromptNoteOptions::Callbacks callbacks;
        callbacks.onSyncChange = [this](bool on) { syncSetting = on; };
        callbacks.loadProjects = [this] {
            ++projectLoads;
            return finishedTask(QList<ZorvikProject>{{"p1", "Customer calls", "", true}, {"p2", "Hiring", "", false}});
        };
        return std::make_shared<MeetingPromptNoteOptions>(syncSetting, false, std::nullopt, QList<ZorvikProject>{},
                                                          callbacks);
    }
    void startMeetingRecording() override { ++starts; }
    void stopMeetingRecordingAndTranscribe() override { ++stops; }
    void discardMeetingRecording() override { ++discards; }
    void openUrl(const QUrl& url) override { opened.append(url); }

    Recording recording = Recording::Idle;
    // The defaults let an offer through, so a test changes just the condition it is about.
    bool paused = false, signedIn = true, appEdition = true, quitting = false, authorized = true, detection = true,
         suppressed = false, syncSetting = true;
    int starts = 0, stops = 0, discards = 0, projectLoads = 0;
    QList<QUrl> opened;
};

class OffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay(), "An X server");
        tracker.enable();
    }
    // Closing here, before the members are destroyed, means that whatever the close sets off still
    // finds the host and the offers alive.
    void TearDown() override { prompt.close(); }
    // The start tracker reports a meeting after 3 s of microphone use.
    void meetingStarts() {
        // The flag has to change before handleChange(), because the tracker reads it through the
        // lambda it was built with.
        micInUse = true;
        tracker.handleChange();
        clock.advance(Seconds(3));
    }
    // Moves in one-second steps instead of one jump, so work due during a countdown sees the clock
    // at each second.
    void tick(int seconds) {
        for (int i = 0; i < seconds; ++i) clock.advance(Seconds(1));
    }
    // The start is relative to the manual clock, so the argument keeps its meaning after the clock
    // has advanced. A negative value gives a meeting already under way. The id is the same on each
    // call.
    UpcomingMeeting calendarMeeting(int startsInSeconds) {
        UpcomingMeeting m;
        m.id = "m1";
        m.title = "Design review";
        m.startsAt = clock.now().addSecs(startsInSeconds);
        m.endsAt = m.startsAt.addSecs(1800);
        m.joinUrl = "https://meet.example.com/abc-defg";
        m.joinProvider = "google_meet";
        m.calendarUrl = "https://calendar.example.com/event/1";
        m.attendeeEmails = {"a@example.com", "b@example.com", "c@example.com"};
        return m;
    }
    QString title() const { return prompt.view()->titleLabel()->text(); }

    // Members are built in this order and destroyed in reverse: the clock comes first because the
    // others are built on it, and the offers come last because they take the prompt, tracker,
    // detector and host. At 9:56 local time, a meeting 240 s ahead starts at 10:00.
    ManualClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 56), Qt::LocalTime).toUTC()};
    bool micInUse = false;
    MeetingStartTracker tracker{[this] { return micInUse; }, MeetingStartTracker::timerScheduler(clock)};
    MeetingEndDetector endDetector{nullptr, clock};
    MeetingPromptPanel prompt{clock};
    TestHost host;
    MeetingOffers offers{prompt, tracker, endDetector, host, clock};
};

// The countdown label announces what its end will do, here recording. The host stays Idle after
// the automatic start, which is why a second offer can appear in the same test.
TEST_F(OffersTest, StartOfferRecordsByItselfWhenTheMeetingGoesOnAndIsWithdrawnWhenItStops) {
    meetingStarts();
    ASSERT_TRUE(prompt.isShown());
    EXPECT_TRUE(offers.startPromptShowing());
    EXPECT_EQ(title(), "Meeting started?");
    EXPECT_EQ(prompt.view()->subtitleLabel()->text(), "Tavi can record & transcribe it \u00B7 5 credits/min");
    EXPECT_EQ(prompt.view()->countdownLabel()->text(), "Recording in 0:30");
    settle(300);
    saveScreenshot(prompt.panel(), "meeting-start-prompt.png");
    tick(30);
    EXPECT_EQ(host.starts, 1) << "still going after 30 s: recorded automatically";
    EXPECT_FALSE(offers.startPromptShowing());

    // The meeting audio stops while the next offer is up: withdrawn, nothing recorded.
    micInUse = false;
    tracker.handleChange();
    // These 10 s without the microphone end the first meeting for the tracker, so the next use is
    // reported as a new one.
    clock.advance(Seconds(10));
    meetingStarts();
    ASSERT_TRUE(prompt.isShown());
    micInUse = false;
    tracker.handleChange();
    clock.advance(Seconds(3));
    EXPECT_FALSE(prompt.isShown());
    // 40 s is longer than the 30 s countdown, so a timer left running by the withdrawn offer would
    // raise the count to 2.
    tick(40);
    EXPECT_EQ(host.starts, 1);
}

// The conditions count twice: when the offer appears they decide what the label promises, and when
// the time is up they decide whether recording really starts.
TEST_F(OffersTest, StartOfferTimeoutChecksTheConditionsAgain) {
    host.authorized = false;
    meetingStarts();
    EXPECT_EQ(prompt.view()->countdownLabel()->text(), "Closing in 0:30");
    tick(30);
    EXPECT_EQ(host.starts, 0) << "without the microphone the end only closes";

    micInUse = false;
    tracker.handleChange();
    clock.advance(Seconds(10));
    host.authorized = true;
    meetingStarts();
    // The offer went up while recording was allowed, so this change can only be noticed by the
    // check at the end of the countdown.
    host.signedIn = false;  // signed out meanwhile
    tick(30);
    EXPECT_EQ(host.starts, 0);

    // Popups suppressed: nothing shows and nothing records.
    micInUse = false;
    tracker.handleChange();
    clock.advance(Seconds(10));
    host.signedIn = true;
    host.suppressed = true;
    meetingStarts();
    EXPECT_FALSE(prompt.isShown());
    EXPECT_FALSE(offers.startPromptShowing());
}

TEST_F(OffersTest, EndOfferStopsOnTimeoutSnoozesFor15MinutesAndIsWithdrawnWhenCaptureResumes) {
    // This stays set after the stop is counted, so the later end offers in this test still find a
    // recording to ask about.
    host.recording = Recording::Recording;
    offers.showMeetingEndPrompt(MeetingEndDetector::EndReason::Silence);
    ASSERT_TRUE(prompt.isShown());
    EXPECT_EQ(title(), "Meeting over?");
    EXPECT_EQ(prompt.view()->subtitleLabel()->text(),
              "Tavi hasn't heard anything for a while. Stop and create your transcribed notes?");
    EXPECT_EQ(prompt.view()->countdownLabel()->text(), "Auto-stopping in 1:00");
    ASSERT_TRUE(prompt.view()->syncToggle());
    EXPECT_TRUE(prompt.view()->syncToggle()->isChecked());
    settle(300);
    // The list arrives through the event loop and not on the manual clock, so the test has to
    // process events until the load has happened.
    ASSERT_TRUE(processEventsUntil([&] { return host.projectLoads == 1; })) << "the project menu loads its list";
    settle(200);
    saveScreenshot(prompt.panel(), "meeting-end-prompt.png");
    // Turning sync off changes the setting at once and hides the project menu.
    prompt.view()->syncToggle()->click();
    EXPECT_FALSE(host.syncSetting);
    EXPECT_TRUE(prompt.view()->projectMenuButton()->isHidden());
    tick(60);
    EXPECT_EQ(host.stops, 1);
    EXPECT_FALSE(offers.endPromptShowing());

    // Keep recording: end reports are ignored for 900 s, then the detector is re-armed.
    offers.showMeetingEndPrompt(MeetingEndDetector::EndReason::MeetingAppReleasedMic);
    // Dismissing the end offer means keep recording and starts the snooze. The report that follows
    // is dropped, not queued: after the 900 s a new report is needed to bring the prompt back.
    prompt.view()->dismissButton()->click();
    EXPECT_TRUE(offers.suppressMeetingEndPrompt());
    offers.showMeetingEndPrompt(MeetingEndDetector::EndReason::Silence);
    EXPECT_FALSE(prompt.isShown());
    clock.advance(Seconds(900));
    EXPECT_FALSE(offers.suppressMeetingEndPrompt());
    offers.showMeetingEndPrompt(MeetingEndDetector::EndReason::MeetingAppReleasedMic);
    EXPECT_EQ(prompt.view()->subtitleLabel()->text(), "Stop the recording and create your transcribed notes now?");

    // The call app captures again while the offer counts down: withdrawn, the recording goes on.
    endDetector.onCaptureResumed();
    EXPECT_FALSE(prompt.isShown());
    EXPECT_FALSE(offers.endPromptShowing());
    EXPECT_EQ(host.stops, 1);

    // Discard runs once; the timeout never fires afterwards.
    offers.showMeetingEndPrompt(MeetingEndDetector::EndReason::Silence);
    prompt.view()->tertiaryButton()->click();
    // 70 s outlasts the 60 s countdown, so a timeout that survived the discard would show up as a
    // second stop.
    tick(70);
    EXPECT_EQ(host.discards, 1);
    EXPECT_EQ(host.stops, 1);

    // Stopping during a snooze cancels it; paused or team-edition recordings.
    offers.showMeetingEndPrompt(MeetingEndDetector::EndReason::Silence);
    prompt.view()->dismissButton()->click();
    // A snooze belongs to one recording and must not silence the next. With it gone, the refusal
    // below is due to the pause alone.
    offers.recordingLeftRecording();
    EXPECT_FALSE(offers.snoozeRunning());
    offers.recordingBecameRecording();
    host.paused = true;
    offers.showMeetingEndPrompt(MeetingEndDetector::EndReason::Silence);
    EXPECT_FALSE(prompt.isShown());
    host.paused = false;
    host.appEdition = false;
    offers.showMeetingEndPrompt(MeetingEndDetector::EndReason::Silence);
    ASSERT_TRUE(prompt.isShown());
    EXPECT_EQ(prompt.view()->syncToggle(), nullptr) << "no note options for the team edition";
}

TEST_F(OffersTest, CalendarOfferJoinsRecordsAndHoldsBackTheStartOffer) {
    const UpcomingMeeting meeting = calendarMeeting(240);
    EXPECT_TRUE(offers.showUpcomingMeetingPrompt(meeting));
    EXPECT_EQ(title(), "Design review starts in 4 min");
    // Five minutes outlast the 240 s to the start, so the offer is still up when the meeting
    // begins.
    EXPECT_EQ(prompt.view()->countdownLabel()->text(), "Closing in 5:00");
    // Only the ending is compared, because the text begins with times in the machine's locale.
    EXPECT_TRUE(prompt.view()->subtitleLabel()->text().endsWith(" \u00B7 3 attendees \u00B7 Google Meet"));
    settle(300);
    saveScreenshot(prompt.panel(), "meeting-calendar-prompt.png");

    // Refused while another prompt is up, and during a recording.
    EXPECT_FALSE(offers.showUpcomingMeetingPrompt(calendarMeeting(60)));
    // Both meetings have the same title, so the minutes tell them apart: a replaced prompt would
    // read 1 min.
    EXPECT_EQ(title(), "Design review starts in 4 min");

    prompt.view()->actionButton()->click();
    EXPECT_EQ(host.opened, QList<QUrl>{QUrl("https://meet.example.com/abc-defg")});
    EXPECT_EQ(host.starts, 1);
    // Joining is remembered so that the microphone use it causes is not offered as another
    // meeting. The first use below is reported 3 s after the click and held back; the second comes
    // after 3 + 300 + 3 = 306 s and is offered.
    ASSERT_TRUE(offers.joinedCalendarMeeting());
    EXPECT_EQ(offers.joinedCalendarMeeting()->meeting.id, "m1");

    // The meeting taking the microphone right after joining shows no start offer...
    meetingStarts();
    EXPECT_FALSE(prompt.isShown());
    // Busy refuses the calendar offer too, not just a running recording. The state is put back by
    // hand so that it cannot be what blocks the later start offer.
    host.recording = Recording::Busy;
    EXPECT_FALSE(offers.showUpcomingMeetingPrompt(calendarMeeting(60)));
    host.recording = Recording::Idle;
    // ... but one 300 s later does.
    micInUse = false;
    tracker.handleChange();
    clock.advance(Seconds(300));
    meetingStarts();
    EXPECT_TRUE(prompt.isShown());
    // An open prompt would make the next calendar offer be refused.
    prompt.close();

    // A meeting that started 2 minutes ago counts down from 0:30; "Open in calendar" opens the calendar page.
    EXPECT_TRUE(offers.showUpcomingMeetingPrompt(calendarMeeting(-120)));
    EXPECT_EQ(prompt.view()->countdownLabel()->text(), "Closing in 0:30");
    // The same button that snoozes the end offer opens the calendar page here. The join link is
    // already in the opened list, so the check looks at the last entry.
    prompt.view()->dismissButton()->click();
    EXPECT_EQ(host.opened.last(), QUrl("https://calendar.example.com/event/1"));
}

// The link is judged on the click and not when the offer is made, so the prompt still appears. A
// refused join link stops the whole action: no page, no recording and no joined meeting.
TEST_F(OffersTest, LinksThatAreNotWebLinksAreNeverOpened) {
    UpcomingMeeting meeting = calendarMeeting(120);
    meeting.joinUrl = "zoommtg://zoom.us/join?confno=1";
    meeting.calendarUrl = "file:///etc/passwd";
    ASSERT_TRUE(offers.showUpcomingMeetingPrompt(meeting));
    prompt.view()->actionButton()->click();
    EXPECT_TRUE(host.opened.isEmpty());
    EXPECT_EQ(host.starts, 0) << "nothing is recorded either";
    EXPECT_FALSE(offers.joinedCalendarMeeting());
    offers.openCalendarEvent(meeting);
    EXPECT_TRUE(host.opened.isEmpty());
    // The calendar link is still the file address, so this shows that an unusable calendar link,
    // and not just an absent one, gives way to the join link.
    meeting.joinUrl = "https://meet.example.com/x";
    offers.openCalendarEvent(meeting);
    EXPECT_EQ(host.opened, QList<QUrl>{QUrl("https://meet.example.com/x")}) << "the join link stands in for the calendar";
}

}  // namespace
