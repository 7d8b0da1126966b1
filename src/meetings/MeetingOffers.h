#pragma once

#include "core/Clock.h"
#include "meetings/MeetingEndDetector.h"
#include "meetings/MeetingPromptNoteOptions.h"
#include "meetings/UpcomingMeeting.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace tz::meetings {

class MeetingPromptPanel;
class MeetingStartTracker;

// What the meeting offers need of the app's central state.
class MeetingOffersHost {
public:
    enum class Recording { Idle, Recording, Busy };  // Busy: starting, importing or finishing

    virtual ~MeetingOffersHost() = default;
    virtual Recording recordingState() const = 0;
    virtual bool recordingPaused() const = 0;
    virtual bool isSignedIn() const = 0;
    virtual bool isAppEditionUser() const = 0;
    virtual bool isPreparingForTermination() const = 0;
    virtual bool microphoneAuthorized() const = 0;
    virtual bool meetingDetectionEnabled() const = 0;
    virtual bool suppressMeetingPopups() const = 0;
    // "5 credits/min", "on-device, free", … of the chosen transcription engine.
    virtual QString transcriptionCostLabel() const = 0;
    // The end offer's note options, built from the app's sync settings.
    virtual std::shared_ptr<MeetingPromptNoteOptions> makeNoteOptions() = 0;
    virtual void startMeetingRecording() = 0;
    virtual void stopMeetingRecordingAndTranscribe() = 0;
    virtual void discardMeetingRecording() = 0;
    // Opens a web link (already checked to be http or https with a host).
    virtual void openUrl(const QUrl& url) = 0;
};

// The three offers on the one meeting prompt: "Meeting started?" when another
// app took the microphone, "Meeting over?" when the recorded meeting seems to
// have ended, and the calendar reminder. At most one is on screen. Main thread only.
class MeetingOffers final : public QObject {
    Q_OBJECT
public:
    static constexpr double kStartCountdownSeconds = 30;
    static constexpr double kEndCountdownSeconds = 60;
    static constexpr double kSnoozeSeconds = 900;
    static constexpr int kStartOfferHoldAfterJoinSeconds = 300;

    struct JoinedMeeting {
        UpcomingMeeting meeting;
        QDateTime joinedAt;
    };

    // Wires the tracker's and the end detector's callbacks to the offers.
    MeetingOffers(MeetingPromptPanel& prompt, MeetingStartTracker& tracker, MeetingEndDetector& endDetector,
                  MeetingOffersHost& host, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~MeetingOffers() override;

    // Start offer.
    void showMeetingPrompt();
    void retractStartPromptIfNeeded();
    // End offer.
    void showMeetingEndPrompt(MeetingEndDetector::EndReason reason);
    void withdrawEndPrompt();
    // Calendar offer: true when the reminder is on screen.
    bool showUpcomingMeetingPrompt(const UpcomingMeeting& meeting);
    // Opens the meeting's calendar page, else its join link, when either is a web link.
    void openCalendarEvent(const UpcomingMeeting& meeting);

    // For the central state: recording entered or left the recording state,
    // a recording starts, stops, is discarded or paused, or pop-ups got suppressed.
    void recordingBecameRecording();
    void recordingLeftRecording();
    void clearForRecordingStart();   // clears the start flag and closes the prompt
    void clearForRecordingEnd();     // clears the end flag and closes the prompt
    void recordingPaused();          // also cancels a snooze
    void recordingResumed();         // clears the snooze flag
    void popupsSuppressed();

    // Takes the joined calendar meeting for the notes of a finished recording.
    std::optional<JoinedMeeting> takeJoinedCalendarMeeting();

    bool startPromptShowing() const { return startPromptShowing_; }
    bool endPromptShowing() const { return endPromptShowing_; }
    bool suppressMeetingEndPrompt() const { return suppressMeetingEndPrompt_; }
    bool snoozeRunning() const { return snoozeTimer_.isActive(); }
    QDateTime suppressStartPromptUntil() const { return suppressStartPromptUntil_; }
    const std::optional<JoinedMeeting>& joinedCalendarMeeting() const { return joinedCalendarMeeting_; }

private:
    void startDetectedMeetingRecordingIfStillGoing();
    void snoozeMeetingEndPrompt();
    void endMeetingEndSnooze();
    void joinUpcomingMeeting(const UpcomingMeeting& meeting);
    bool promptShown() const;

    MeetingPromptPanel& prompt_;
    MeetingStartTracker& tracker_;
    MeetingEndDetector& endDetector_;
    MeetingOffersHost& host_;
    Clock& clock_;

    bool startPromptShowing_ = false;
    bool endPromptShowing_ = false;
    QDateTime suppressStartPromptUntil_;
    bool suppressMeetingEndPrompt_ = false;
    TimerHandle snoozeTimer_;
    std::optional<JoinedMeeting> joinedCalendarMeeting_;
};

}  // namespace tz::meetings
