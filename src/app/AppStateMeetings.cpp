// The meeting managers of the central state: start and end detection, the
// offers on the meeting prompt and the calendar reminders, wired to the
// recording, the account and the settings.
#include "app/AppState.h"
#include "app/MeetingOffersAdapter.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"

#include <stdexcept>

namespace tz::app {

namespace {

// No sound server in the bundle: nobody ever records.
class SilentMicrophoneUse final : public platform::MicrophoneUse {
public:
    // The empty snapshot and a subscription that drops its callback let the detectors run their
    // normal paths: no change is ever reported, so nothing here can start an offer.
    platform::MicrophoneUseSnapshot snapshot() override { return {}; }
    int subscribe(std::function<void()>) override { return 0; }
    void unsubscribe(int) override {}
};

// No account manager: nobody is signed in, so no reminder is ever asked for.
class NoMeetingAccount final : public meetings::MeetingAccount {
public:
    bool hasAppEditionUser() const override { return false; }
    QString accountId() const override { return {}; }
    QCoro::Task<QString> validIdToken() override {
        // The unreachable co_return below makes this body a coroutine. The exception is therefore
        // stored in the task and surfaces where the token is awaited, not at the call itself.
        throw std::runtime_error("Not signed in");
        co_return QString();
    }
    void handleTokenRejected() override {}
};

// The result is never null, which the constructor below relies on when it dereferences
// microphoneUse for the detector.
std::shared_ptr<platform::MicrophoneUse> orSilent(std::shared_ptr<platform::MicrophoneUse> microphone) {
    if (microphone) return microphone;
    return std::make_shared<SilentMicrophoneUse>();
}

std::unique_ptr<meetings::MeetingAccount> accountOf(AuthManager* auth) {
    if (auth) return std::make_unique<meetings::AuthManagerMeetingAccount>(*auth);
    return std::make_unique<NoMeetingAccount>();
}

}  // namespace

// Members are initialised in the order the header declares them, whatever the order written here.
// Several take references or pointers to others (the detectors to microphoneUse, the scheduler to
// meetingAccount and systemEvents, the offers to the prompt, both detectors and the host), so the
// header must declare those first. systemEvents and desktop may be null; microphoneUse may not.
AppMeetings::AppMeetings(AppState& state, Clock& clock, std::shared_ptr<platform::MicrophoneUse> microphone,
                         std::shared_ptr<platform::SystemEvents> events, std::shared_ptr<platform::Desktop> desktop)
    : microphoneUse(orSilent(std::move(microphone))),
      systemEvents(std::move(events)),
      meetingPrompt(clock),
      meetingDetector(*microphoneUse, clock),
      meetingEndDetector(microphoneUse.get(), clock),
      meetingAccount(accountOf(state.auth())),
      upcomingMeetings(*meetingAccount, {&clock, systemEvents.get()}),
      host(state, std::move(desktop)),
      meetingOffers(meetingPrompt, meetingDetector.tracker(), meetingEndDetector, host, clock) {}

AppMeetings::~AppMeetings() {
    // Closed while every other member still exists, since member destruction starts only after
    // this body.
    meetingPrompt.close();
}

// ---- the offers' view of the state --------------------------------------------------

MeetingOffersAdapter::Recording MeetingOffersAdapter::recordingState() const {
    // Three answers cover all the states: whatever is neither idle nor recording, such as starting
    // or finishing, counts as Busy.
    const RecordingState recording = state_.recording();
    if (recording.isIdle()) return Recording::Idle;
    if (recording.isRecording()) return Recording::Recording;
    return Recording::Busy;
}

// Without a timeline the answer is false. Stop and discard clear the timeline before the state
// leaves Recording, so an ending recording never reads as paused.
bool MeetingOffersAdapter::recordingPaused() const {
    const auto timeline = state_.recordingTimeline();
    return timeline && timeline->isPaused();
}

bool MeetingOffersAdapter::isSignedIn() const {
    return state_.isSignedIn();
}

// Each step may be missing: no account manager, or a manager without a user, both mean false.
bool MeetingOffersAdapter::isAppEditionUser() const {
    const auto* auth = state_.auth();
    return auth && auth->user() && auth->user()->isAppEdition();
}

bool MeetingOffersAdapter::isPreparingForTermination() const {
    return state_.isPreparingForTermination();
}

bool MeetingOffersAdapter::microphoneAuthorized() const {
    return state_.isGranted(platform::CapturePermission::Microphone);
}

bool MeetingOffersAdapter::meetingDetectionEnabled() const {
    return state_.meetingDetectionEnabled();
}

bool MeetingOffersAdapter::suppressMeetingPopups() const {
    return state_.suppressMeetingPopups();
}

QString MeetingOffersAdapter::transcriptionCostLabel() const {
    const auto* auth = state_.auth();
    return costLabel(state_.transcriptionEngine(), auth ? auth->balanceUnit() : QStringLiteral("credit"));
}

// The options are shared and can outlive the state, so each callback holds a weak QPointer and
// does nothing once the state is gone. The values passed at the end are those of this moment; the
// user's later choices travel back through the callbacks.
std::shared_ptr<meetings::MeetingPromptNoteOptions> MeetingOffersAdapter::makeNoteOptions() {
    QPointer<AppState> state(&state_);
    meetings::MeetingPromptNoteOptions::Callbacks callbacks;
    callbacks.onSyncChange = [state](bool value) {
        if (state) state->setAutoSyncNotes(value);
    };
    callbacks.onPrivacyChange = [state](bool value) {
        if (state) state->setMakeSyncedNotesPrivate(value);
    };
    callbacks.onProjectChange = [state](std::optional<QString> id) {
        if (state) state->setAutoSyncProjectId(std::move(id));
    };
    // The note options, and this callback with them, may be gone when the load
    // ends: the coroutine keeps its own copy of the weak pointer, never a capture.
    callbacks.loadProjects = [state] {
        return [](QPointer<AppState> state) -> QCoro::Task<QList<ZorvikProject>> {
            if (!state) co_return QList<ZorvikProject>();
            co_await state->loadZorvikProjects();
            // Checked again because the state can be destroyed while the load is suspended; a
            // check made before an await says nothing about the time after it.
            if (!state) co_return QList<ZorvikProject>();
            co_return state->zorvikProjects();
        }(state);
    };
    return std::make_shared<meetings::MeetingPromptNoteOptions>(state_.autoSyncNotes(), state_.makeSyncedNotesPrivate(),
                                                               state_.autoSyncProjectId(), state_.zorvikProjects(),
                                                               std::move(callbacks));
}

void MeetingOffersAdapter::startMeetingRecording() {
    state_.startMeetingRecording();
}

void MeetingOffersAdapter::stopMeetingRecordingAndTranscribe() {
    state_.stopMeetingRecordingAndTranscribe();
}

void MeetingOffersAdapter::discardMeetingRecording() {
    state_.discardMeetingRecording();
}

void MeetingOffersAdapter::openUrl(const QUrl& url) {
    // The desktop's gate checks the link once more before the browser sees it.
    if (desktop_) desktop_->openUrl(url);
}

// ---- the state's meeting block -------------------------------------------------------

void AppState::setUpMeetings() {
    // Must run before the accessors below are used: they dereference meetings_ without a check.
    meetings_ = std::make_unique<AppMeetings>(*this, recordingClock(), services_.microphoneUse, services_.systemEvents,
                                              services_.desktop);
    auto& m = *meetings_;
    // Recording control reaches the real managers unless the caller brought its own.
    auto& r = services_.recording;
    // Each slot is filled on its own, so a caller can bring its own prompt, for example, and still
    // get the real detectors.
    if (!r.meetingDetector) r.meetingDetector = std::make_shared<MeetingDetectorControl>(m.meetingDetector);
    if (!r.meetingEndDetector) r.meetingEndDetector = std::make_shared<MeetingEndDetectorControl>(m.meetingEndDetector);
    if (!r.meetingPrompt) r.meetingPrompt = std::make_shared<MeetingOffersControl>(m.meetingPrompt, m.meetingOffers);
    QPointer<AppState> self(this);
    m.upcomingMeetings.onMeetingStartingSoon = [self](const meetings::UpcomingMeeting& meeting) {
        // False when the state or its managers are already gone, which tells the scheduler that no
        // prompt was shown.
        return self && self->meetings_ && self->meetings_->meetingOffers.showUpcomingMeetingPrompt(meeting);
    };
}

meetings::MeetingPromptPanel& AppState::meetingPrompt() {
    return meetings_->meetingPrompt;
}

meetings::MeetingDetector& AppState::meetingDetector() {
    return meetings_->meetingDetector;
}

meetings::MeetingEndDetector& AppState::meetingEndDetector() {
    return meetings_->meetingEndDetector;
}

meetings::UpcomingMeetingScheduler& AppState::upcomingMeetings() {
    return meetings_->upcomingMeetings;
}

meetings::MeetingOffers& AppState::meetingOffers() {
    return meetings_->meetingOffers;
}

// A function supplied by the caller decides alone; the account manager is asked only when there is
// none, and a missing manager means signed out.
bool AppState::isSignedIn() const {
    if (services_.recording.isSignedIn) return services_.recording.isSignedIn();
    return services_.auth && services_.auth->isSignedIn();
}

// Recomputes the switch from scratch, so it has to be called after a change to any of its inputs:
// the setting, the sign-in, the level monitor or the recording state. For example, with detection
// on and the user signed in, a room that runs the monitor still gives false, even while the
// recording is idle.
void AppState::updateMeetingDetector() {
    const auto& detector = services_.recording.meetingDetector;
    if (!detector) return;
    // The detector cannot tell our own microphone use from another app's: it
    // runs only while we do not use the microphone ourselves.
    const bool monitorRunning = monitor_ && monitor_->isRunning();
    detector->setEnabled(meetingDetectionEnabled_.value() && isSignedIn() && !monitorRunning && recording_.isIdle());
}

void AppState::updateReminders() {
    if (!meetings_) return;
    // The lead time goes in before the switch, so that reminders being enabled start from the
    // current setting.
    meetings_->upcomingMeetings.setLeadMinutes(meetingReminderLeadMinutes_.value());
    meetings_->upcomingMeetings.setEnabled(meetingRemindersActive());
}

// Switching off also tells the prompt, which may still show an offer made earlier; switching on
// needs only the detector.
void AppState::onMeetingDetectionSettingChanged() {
    updateMeetingDetector();
    if (!meetingDetectionEnabled_.value() && services_.recording.meetingPrompt)
        services_.recording.meetingPrompt->detectionSwitchedOff();
}

// Acts only when suppression is switched on. Switching it off brings nothing back.
void AppState::onSuppressMeetingPopupsChanged() {
    if (suppressMeetingPopups_.value() && services_.recording.meetingPrompt)
        services_.recording.meetingPrompt->popupsSuppressed();
}

void AppState::openCalendarEvent(const meetings::UpcomingMeeting& meeting) {
    meetings_->meetingOffers.openCalendarEvent(meeting);
}

void AppState::setAutoSyncProjectId(std::optional<QString> id) {
    // An empty id means no project. Turned into nullopt here, it compares equal to an unset choice
    // below and emits no needless signal.
    if (id && id->isEmpty()) id.reset();
    // Every choice reaches the jobs, the same one too: a job whose move to another
    // project failed comes back to the chosen one.
    jobs_->setAutoSyncProject(id);
    // Only the signal and the stored value depend on a real change; the jobs were already told
    // above.
    if (id == autoSyncProjectId_) return;
    autoSyncProjectId_ = std::move(id);
    emit autoSyncProjectIdChanged();
}

// Translates the offers' record into the state's own type, so callers depend on neither the offers
// nor the calendar types. Nothing joined and no meeting managers both give nullopt.
std::optional<JoinedCalendarMeeting> AppState::takeJoinedCalendarMeeting() {
    if (!meetings_) return std::nullopt;
    const auto joined = meetings_->meetingOffers.takeJoinedCalendarMeeting();
    if (!joined) return std::nullopt;
    return JoinedCalendarMeeting{joined->meeting.recurringKey, joined->meeting.title, joined->meeting.attendeeEmails,
                                 joined->joinedAt};
}

}  // namespace tz::app
