#pragma once

#include "app/RecordingServices.h"
#include "meetings/MeetingAccount.h"
#include "meetings/MeetingDetector.h"
#include "meetings/MeetingEndDetector.h"
#include "meetings/MeetingOffers.h"
#include "meetings/MeetingPromptPanel.h"
#include "meetings/UpcomingMeetingScheduler.h"
#include "platform/Desktop.h"
#include "platform/MicrophoneUse.h"
#include "platform/SystemEvents.h"

#include <memory>

namespace tz::app {

class AppState;

// The central state as the meeting offers see it: its recording, account and
// settings, its recording operations, and web links through the desktop's URL gate.
class MeetingOffersAdapter final : public meetings::MeetingOffersHost {
public:
    MeetingOffersAdapter(AppState& state, std::shared_ptr<platform::Desktop> desktop)
        : state_(state), desktop_(std::move(desktop)) {}

    Recording recordingState() const override;
    bool recordingPaused() const override;
    bool isSignedIn() const override;
    bool isAppEditionUser() const override;
    bool isPreparingForTermination() const override;
    bool microphoneAuthorized() const override;
    bool meetingDetectionEnabled() const override;
    bool suppressMeetingPopups() const override;
    QString transcriptionCostLabel() const override;
    std::shared_ptr<meetings::MeetingPromptNoteOptions> makeNoteOptions() override;
    void startMeetingRecording() override;
    void stopMeetingRecordingAndTranscribe() override;
    void discardMeetingRecording() override;
    void openUrl(const QUrl& url) override;

private:
    AppState& state_;
    std::shared_ptr<platform::Desktop> desktop_;
};

// The meeting managers the central state owns for the life of the process,
// in construction order: the prompt, start and end detection, the account of
// the calendar reminders, the reminder scheduler and the offers on the prompt.
struct AppMeetings {
    AppMeetings(AppState& state, Clock& clock, std::shared_ptr<platform::MicrophoneUse> microphone,
                std::shared_ptr<platform::SystemEvents> systemEvents, std::shared_ptr<platform::Desktop> desktop);
    ~AppMeetings();

    std::shared_ptr<platform::MicrophoneUse> microphoneUse;  // a silent one when the bundle has none
    std::shared_ptr<platform::SystemEvents> systemEvents;
    meetings::MeetingPromptPanel meetingPrompt;
    meetings::MeetingDetector meetingDetector;
    meetings::MeetingEndDetector meetingEndDetector;
    std::unique_ptr<meetings::MeetingAccount> meetingAccount;
    meetings::UpcomingMeetingScheduler upcomingMeetings;
    MeetingOffersAdapter host;
    meetings::MeetingOffers meetingOffers;
};

// Recording control's views of the real managers.
class MeetingDetectorControl final : public MeetingStartDetection {
public:
    explicit MeetingDetectorControl(meetings::MeetingDetector& detector) : detector_(detector) {}
    void setEnabled(bool on) override { detector_.setEnabled(on); }

private:
    meetings::MeetingDetector& detector_;
};

class MeetingEndDetectorControl final : public MeetingEndDetection {
public:
    explicit MeetingEndDetectorControl(meetings::MeetingEndDetector& detector) : detector_(detector) {}
    void start(LastAudibleProvider lastAudibleAt) override { detector_.start(std::move(lastAudibleAt)); }
    void stop() override { detector_.stop(); }
    bool meetingAppIsCapturing() const override { return detector_.meetingAppIsCapturing(); }

private:
    meetings::MeetingEndDetector& detector_;
};

class MeetingOffersControl final : public MeetingPromptControl {
public:
    MeetingOffersControl(meetings::MeetingPromptPanel& prompt, meetings::MeetingOffers& offers)
        : prompt_(prompt), offers_(offers) {}
    void close() override { prompt_.close(); }
    void clearForRecordingStart() override { offers_.clearForRecordingStart(); }
    void clearForRecordingEnd() override { offers_.clearForRecordingEnd(); }
    void recordingPaused() override { offers_.recordingPaused(); }
    void recordingResumed() override { offers_.recordingResumed(); }
    void recordingBecameRecording() override { offers_.recordingBecameRecording(); }
    void recordingLeftRecording() override { offers_.recordingLeftRecording(); }
    void popupsSuppressed() override { offers_.popupsSuppressed(); }
    void detectionSwitchedOff() override { offers_.retractStartPromptIfNeeded(); }

private:
    meetings::MeetingPromptPanel& prompt_;
    meetings::MeetingOffers& offers_;
};

}  // namespace tz::app
