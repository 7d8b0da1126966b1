/*
 * Decides when the shared prompt panel may offer to record, to stop or to join a meeting, and
 * carries the answer to the host. Tracker and end detector events come in through callbacks, pass
 * a row of guards, and open the panel with one handler per outcome. Two flags remember whether the
 * open prompt is a start or an end offer, so that a late event withdraws only its own kind. The
 * host has to report recording changes through the methods at the end, which keep the flags, the
 * panel and the snooze in step.
 */
#include "meetings/MeetingOffers.h"

#include "core/Log.h"
#include "meetings/MeetingAutoStartPolicy.h"
#include "meetings/MeetingPromptPanel.h"
#include "meetings/MeetingStartTracker.h"

#include <QPointer>

#include <algorithm>

TZ_LOGGING_CATEGORY(lcMeetingStart, "meeting-start")

namespace tz::meetings {

MeetingOffers::MeetingOffers(MeetingPromptPanel& prompt, MeetingStartTracker& tracker,
                             MeetingEndDetector& endDetector, MeetingOffersHost& host, Clock& clock, QObject* parent)
    : QObject(parent), prompt_(prompt), tracker_(tracker), endDetector_(endDetector), host_(host), clock_(clock) {
    // The handlers are stored in objects that this class does not own, so they hold a guarded
    // pointer and do nothing once it is gone.
    QPointer<MeetingOffers> self(this);
    tracker_.onMeetingDetected = [self] {
        if (self) self->showMeetingPrompt();
    };
    tracker_.onMeetingAudioStopped = [self] {
        if (self) self->retractStartPromptIfNeeded();
    };
    endDetector_.onMeetingEnded = [self](MeetingEndDetector::EndReason reason) {
        if (self) self->showMeetingEndPrompt(reason);
    };
    endDetector_.onAudioResumed = [self] {
        if (self) self->withdrawEndPrompt();
    };
    endDetector_.onCaptureResumed = [self] {
        if (self) self->withdrawEndPrompt();
    };
}

MeetingOffers::~MeetingOffers() = default;

bool MeetingOffers::promptShown() const {
    return prompt_.isShown();
}

void MeetingOffers::showMeetingPrompt() {
    if (host_.suppressMeetingPopups()) return;
    if (promptShown()) return;
    // Set by joining from a calendar reminder, whose call would otherwise be detected as a new
    // meeting while its recording is being started.
    if (suppressStartPromptUntil_.isValid() && clock_.now() < suppressStartPromptUntil_) return;
    // Read once, so the countdown label and the timeout handler agree: with access the countdown
    // ends in a recording attempt, without it the prompt merely closes. The Record button starts
    // in both cases.
    const bool authorized = host_.microphoneAuthorized();
    startPromptShowing_ = true;
    MeetingPromptPanel::Content content;
    content.title = QStringLiteral("Meeting started?");
    content.subtitle = QStringLiteral("Tavi can record & transcribe it \u00B7 ") + host_.transcriptionCostLabel();
    content.actionLabel = QStringLiteral("Record");
    content.actionIcon = QStringLiteral("media-record");
    content.dismissLabel = QStringLiteral("Not now");
    QPointer<MeetingOffers> self(this);
    prompt_.show(
        content, kStartCountdownSeconds,
        authorized ? QStringLiteral("Recording in") : QStringLiteral("Closing in"),
        [self, authorized] {
            if (!self) return;
            self->startPromptShowing_ = false;
            if (authorized) self->startDetectedMeetingRecordingIfStillGoing();
        },
        [self] {
            if (self) self->startPromptShowing_ = false;
        },
        nullptr,
        [self] {
            if (!self) return;
            self->startPromptShowing_ = false;
            self->host_.startMeetingRecording();
        });
}

// The flag is false for calendar reminders and end offers, so these stay open when the detected
// audio stops.
void MeetingOffers::retractStartPromptIfNeeded() {
    if (!startPromptShowing_) return;
    startPromptShowing_ = false;
    if (promptShown()) {
        qCInfo(lcMeetingStart, "meeting no longer detected — retracting start offer");
        prompt_.close();
    }
}

// Runs when the countdown ends unanswered. The state may have changed since the offer appeared, so
// every condition is read afresh, and a refusal is logged with its conditions.
void MeetingOffers::startDetectedMeetingRecordingIfStillGoing() {
    MeetingAutoStartPolicy::Conditions c;
    c.detectionEnabled = host_.meetingDetectionEnabled();
    c.popupsSuppressed = host_.suppressMeetingPopups();
    c.signedIn = host_.isSignedIn();
    c.recordingIdle = host_.recordingState() == MeetingOffersHost::Recording::Idle;
    c.meetingAudioContinuing = tracker_.enabled() && tracker_.meetingAudioActive() && tracker_.micInUse();
    c.microphoneAuthorized = host_.microphoneAuthorized();
    c.preparingForTermination = host_.isPreparingForTermination();
    if (MeetingAutoStartPolicy::shouldStart(c)) {
        qCInfo(lcMeetingStart, "meeting still going after the start offer — recording automatically");
        host_.startMeetingRecording();
    } else {
        qCInfo(lcMeetingStart, "start offer timed out — not starting: %s", qUtf8Printable(c.description()));
    }
}

// The detector has already disarmed its rule when this runs, so an end that a guard turns away is
// not reported again until the cause clears or the detector is rearmed.
void MeetingOffers::showMeetingEndPrompt(MeetingEndDetector::EndReason reason) {
    if (host_.suppressMeetingPopups()) return;
    if (host_.recordingState() != MeetingOffersHost::Recording::Recording) return;
    if (host_.recordingPaused()) return;
    if (promptShown()) return;
    if (suppressMeetingEndPrompt_) return;
    MeetingPromptPanel::Content content;
    content.title = QStringLiteral("Meeting over?");
    content.subtitle = reason == MeetingEndDetector::EndReason::Silence
                           ? QStringLiteral("Tavi hasn't heard anything for a while. Stop and create your "
                                            "transcribed notes?")
                           : QStringLiteral("Stop the recording and create your transcribed notes now?");
    content.actionLabel = QStringLiteral("Stop & transcribe");
    content.actionIcon = QStringLiteral("media-playback-stop");
    content.dismissLabel = QStringLiteral("Keep recording for 15 minutes");
    content.tertiaryActionLabel = QStringLiteral("Discard recording");
    startPromptShowing_ = false;
    endPromptShowing_ = true;
    if (host_.isSignedIn() && host_.isAppEditionUser()) content.noteOptions = host_.makeNoteOptions();
    QPointer<MeetingOffers> self(this);
    // Shared by the countdown and the action button: no answer stops and transcribes just as a
    // click does.
    const auto stop = [self] {
        if (!self) return;
        self->endPromptShowing_ = false;
        self->host_.stopMeetingRecordingAndTranscribe();
    };
    prompt_.show(
        content, kEndCountdownSeconds, QStringLiteral("Auto-stopping in"), stop,
        [self] {
            if (!self) return;
            self->endPromptShowing_ = false;
            self->snoozeMeetingEndPrompt();
        },
        [self] {
            if (!self) return;
            self->endPromptShowing_ = false;
            self->host_.discardMeetingRecording();
        },
        stop);
}

// End reports are dropped while the flag is set. Cancelling first restarts the full period if a
// snooze was already running.
void MeetingOffers::snoozeMeetingEndPrompt() {
    suppressMeetingEndPrompt_ = true;
    snoozeTimer_.cancel();
    snoozeTimer_ = clock_.singleShot(Seconds(kSnoozeSeconds), [this] { endMeetingEndSnooze(); });
}

void MeetingOffers::endMeetingEndSnooze() {
    snoozeTimer_.cancel();
    // With no recording running the flag stays set; recordingBecameRecording() clears it for the
    // next one.
    if (host_.recordingState() != MeetingOffersHost::Recording::Recording) return;
    suppressMeetingEndPrompt_ = false;
    // Needed because a rule that already reported stays disarmed: without this, a meeting that
    // remained quiet through the snooze would not prompt again.
    endDetector_.rearm();
}

// Serves both resume signals, whichever rule raised the prompt. The flag check keeps a start offer
// or a reminder from being closed by them.
void MeetingOffers::withdrawEndPrompt() {
    if (!endPromptShowing_ || !promptShown()) return;
    endPromptShowing_ = false;
    prompt_.close();
}

// Returns true only if the reminder was put up, so the caller can tell a shown one from one that
// was held back.
bool MeetingOffers::showUpcomingMeetingPrompt(const UpcomingMeeting& meeting) {
    if (host_.suppressMeetingPopups()) return false;
    if (host_.recordingState() != MeetingOffersHost::Recording::Idle) return false;
    if (promptShown()) return false;
    startPromptShowing_ = false;
    const QDateTime now = clock_.now();
    MeetingPromptPanel::Content content;
    content.title = meeting.reminderTitle(now);
    content.subtitle = meeting.reminderSubtitle();
    content.actionLabel = QStringLiteral("Join & record");
    content.actionIcon = QStringLiteral("camera-video");
    content.dismissLabel = QStringLiteral("Open in calendar");
    content.tertiaryActionLabel = QStringLiteral("Dismiss");
    // Stays up until a minute after the start, but at least 30 s: a meeting 5 minutes away gives
    // 300 + 60 = 360 s, one that began 2 minutes ago gives -60 and so 30 s.
    const double untilAfterStart = static_cast<double>(now.msecsTo(meeting.startsAt)) / 1000.0 + 60.0;
    QPointer<MeetingOffers> self(this);
    // Here the dismiss slot opens the calendar, while the countdown and the "Dismiss" button have
    // no handler.
    prompt_.show(
        content, std::max(30.0, untilAfterStart), QStringLiteral("Closing in"), nullptr,
        [self, meeting] {
            if (self) self->openCalendarEvent(meeting);
        },
        nullptr,
        [self, meeting] {
            if (self) self->joinUpcomingMeeting(meeting);
        });
    return true;
}

void MeetingOffers::openCalendarEvent(const UpcomingMeeting& meeting) {
    std::optional<QUrl> target;
    if (meeting.calendarUrl) target = UpcomingMeeting::webURL(*meeting.calendarUrl);
    // Falls back to the join link when the event has no calendar link or webURL() rejects it.
    if (!target) target = UpcomingMeeting::webURL(meeting.joinUrl);
    if (target) host_.openUrl(*target);
}

// Without a usable join link nothing happens, not even a recording. The joined meeting and the
// hold on start offers are stored before the recording starts, so code that runs within that call
// already finds them.
void MeetingOffers::joinUpcomingMeeting(const UpcomingMeeting& meeting) {
    const auto url = UpcomingMeeting::webURL(meeting.joinUrl);
    if (!url) return;
    host_.openUrl(*url);
    const QDateTime now = clock_.now();
    joinedCalendarMeeting_ = JoinedMeeting{meeting, now};
    suppressStartPromptUntil_ = now.addSecs(kStartOfferHoldAfterJoinSeconds);
    host_.startMeetingRecording();
}

void MeetingOffers::recordingBecameRecording() {
    suppressMeetingEndPrompt_ = false;
}

// Stops a snooze of the finished recording from rearming the detector in the middle of the next
// one.
void MeetingOffers::recordingLeftRecording() {
    snoozeTimer_.cancel();
}

// Closes whatever prompt is open, a calendar reminder included, since a recording is now starting.
void MeetingOffers::clearForRecordingStart() {
    startPromptShowing_ = false;
    prompt_.close();
}

void MeetingOffers::clearForRecordingEnd() {
    endPromptShowing_ = false;
    prompt_.close();
}

void MeetingOffers::recordingPaused() {
    endPromptShowing_ = false;
    prompt_.close();
    snoozeTimer_.cancel();
}

// Pausing cancelled the snooze timer, which would have cleared this flag; left set, it would block
// end prompts for the rest of the recording.
void MeetingOffers::recordingResumed() {
    suppressMeetingEndPrompt_ = false;
}

void MeetingOffers::popupsSuppressed() {
    endPromptShowing_ = false;
    startPromptShowing_ = false;
    prompt_.close();
}

// Hands the meeting over once: a second call returns nothing, so a later recording is not tied to
// the same calendar event.
std::optional<MeetingOffers::JoinedMeeting> MeetingOffers::takeJoinedCalendarMeeting() {
    return std::exchange(joinedCalendarMeeting_, std::nullopt);
}

}  // namespace tz::meetings
