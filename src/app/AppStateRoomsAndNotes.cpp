// The central state's meeting cost counter, transcription jobs and room.
#include "app/AppState.h"

#include "assistant/AssistantMessageClient.h"
#include "core/MemoryFootprint.h"
#include "meetings/MeetingCostCounter.h"
#include "meetings/MeetingCostPanel.h"
#include "transcription/NoteDialogs.h"

#include <QUrl>

namespace tz::app {

namespace {
// Recording control hands finished recordings and failures to the job runner.
class JobRunnerSink final : public TranscriptionJobSink {
public:
    // Keeps only a reference: the sink must not be called once the TranscriptionJobs it was built
    // on is gone.
    explicit JobRunnerSink(TranscriptionJobs& jobs) : jobs_(jobs) {}
    void startTranscriptionJob(QString title, QDateTime startedAt, QString filePath, int durationSec,
                               std::vector<MeetingRecorder::Screenshot> screenshots, QString ownedWorkDir,
                               std::optional<CoachHandoff> coachHandoff) override {
        // Recording control passes an empty ownedWorkDir when there is none. It is turned into
        // nullopt here, so the jobs never see an empty string as a directory of their own.
        jobs_.startTranscriptionJob(title, startedAt, filePath, durationSec, screenshots,
                                    ownedWorkDir.isEmpty() ? std::nullopt : std::optional<QString>(ownedWorkDir),
                                    coachHandoff);
    }
    void addFailedJob(QString title, QString message, std::optional<QString> code) override {
        jobs_.addFailedJob(title, message, code);
    }
    void removeFailedJobs(QString code) override { jobs_.removeFailedJobs(code); }

private:
    TranscriptionJobs& jobs_;
};

// The counter as recording control sees it.
class CostCounting final : public MeetingCostCounting {
public:
    // Holds a reference too, so replacing meetingCost_ would leave this adapter pointing at the
    // old counter.
    explicit CostCounting(meetings::MeetingCostCounter& counter) : counter_(counter) {}
    bool isActive() const override { return counter_.isActive(); }
    bool startsWithRecording() const override { return counter_.startsWithRecording(); }
    void start() override { counter_.start(); }
    void stop() override { counter_.stop(); }

private:
    meetings::MeetingCostCounter& counter_;
};

// The engine is taken by value so that the coroutine frame shares ownership of it until unload has
// finished, even if the caller lets go meanwhile. A null engine means nothing is to be released:
// the task ends at once and logs nothing.
QCoro::Task<void> releaseLocalModels(std::shared_ptr<OnDeviceTranscriber> engine) {
    if (!engine) co_return;
    // Read before the unload, so that the log line can set it against the use afterwards.
    const auto before = MemoryFootprint::currentBytes();
    co_await engine->unload();
    MemoryFootprint::logRelease(QStringLiteral("releaseLocalModelsIfIdle"), before, MemoryFootprint::currentBytes());
}
}  // namespace

// Idleness is decided once, at the call, and not checked again while the unload runs. One active
// local job with recording idle makes idle false, so nullptr is passed on and the returned task
// does nothing. A null jobs_, as before setUpCostJobsAndRooms, counts as no jobs.
QCoro::Task<void> AppState::releaseLocalModelsIfIdle() {
    const bool idle = recording_.isIdle() && (!jobs_ || jobs_->activeLocalTranscriptionJobs() == 0);
    return releaseLocalModels(idle ? services_.onDevice : nullptr);
}

// The idle check sits inside the task, so starting this during a recording unloads nothing.
void AppState::startLocalModelRelease() {
    if (services_.onDevice)
        tasks_.start("local model release", [this](std::stop_token) { return releaseLocalModelsIfIdle(); });
}

// The order matters: each adapter or session takes a reference to an object built just before it.
// Entries already present in services_.recording are left alone, so a caller can supply its own
// cost counting or job sink.
void AppState::setUpCostJobsAndRooms() {
    // One clock serves the counter, the jobs and the room. They are handed its address or a
    // reference, so it has to outlive them.
    Clock& clock = recordingClock();

    // The panel controller needs the counter it belongs to, so the counter receives a factory and
    // passes itself in.
    meetingCost_ = std::make_unique<meetings::MeetingCostCounter>(
        true,
        [](meetings::MeetingCostCounter& counter) {
            return std::make_unique<meetings::MeetingCostPanelController>(counter);
        },
        clock);
    if (!services_.recording.meetingCost)
        services_.recording.meetingCost = std::make_shared<CostCounting>(*meetingCost_);

    TranscriptionJobs::Services jobs;
    jobs.clock = &clock;
    if (services_.auth) jobs.useAccount(*services_.auth);
    jobs.loadProjects = [this] { return loadZorvikProjects(); };
    jobs.serverURL = [this] { return serverURLString(); };
    jobs.autoSyncNotes = [this] { return autoSyncNotes(); };
    jobs.takeJoinedCalendarMeeting = [this] { return takeJoinedCalendarMeeting(); };
    jobs.sendFollowUp = AssistantMessageClient::followUpSender();
    // The state's own callback is looked up when a follow-up is posted, so it may be set or
    // replaced after this set-up.
    jobs.onFollowUpPosted = [this](const FollowUpPreview& preview) {
        if (onFollowUpPosted) onFollowUpPosted(preview);
    };
    jobs.canImport = [this] { return recording_.isIdle(); };
    // An import borrows the recording state. The end of preparing sets idle outright instead of
    // restoring an earlier state, which fits because canImport admits an import only from idle.
    jobs.onImportPreparing = [this](bool preparing) {
        setRecording(preparing ? RecordingState::preparingImport() : RecordingState::idle());
    };
    jobs.openFolder = [desktop = services_.desktop](const QString& folder) {
        if (!desktop) return;
        // The notes folder is the app's own: the gate lets it and the notes in it open.
        desktop->gate().allowFolder(folder);
        // fromLocalFile treats the text as a path, so a folder named "Notes #1" keeps its "#"
        // instead of having it start a URL fragment.
        desktop->openUrl(QUrl::fromLocalFile(folder));
    };
    // This is the same engine that releaseLocalModelsIfIdle unloads, which is why that method asks
    // the jobs for their active local transcriptions first.
    jobs.onDevice = services_.onDevice;
    // The models stay in memory only while a recording or an on-device job may need them.
    jobs.releaseLocalModelsIfIdle = [this] { return releaseLocalModelsIfIdle(); };
    // The services are moved from here on, so every callback has to be filled in above this line.
    jobs_ = std::make_unique<TranscriptionJobs>(std::move(jobs), this);
    // Ready follows from the installed check alone. Without an on-device engine the jobs keep the
    // model state they were built with.
    if (services_.onDevice)
        jobs_->setLocalModelState(services_.onDevice->isModelInstalled() ? LocalModelState(LocalModel::Ready{})
                                                                         : LocalModelState(LocalModel::NotInstalled{}));
    // A choice of the engine shows whether the models are there (setTranscriptionEngine).
    connect(jobs_.get(), &TranscriptionJobs::errorOccurred, this, [this](const QString& message) { setLastError(message); });
    // Has to follow the creation of jobs_, which the sink dereferences.
    if (!services_.recording.jobs) services_.recording.jobs = std::make_shared<JobRunnerSink>(*jobs_);
    // The notes folder the state shows is the one the jobs write to.
    connect(jobs_.get(), &TranscriptionJobs::outputDirectoryChanged, this,
            [this] { setOutputDirectory(jobs_->outputDirectory()); });

    // The room needs the sound server: without one (logic tests) there is no room.
    if (services_.auth && services_.recording.audio) {
        // Created before the session, which takes a reference to it. When the account or the audio
        // is missing, both stay null and the room methods below do nothing or return nullopt.
        muteController_ = std::make_unique<MicMuteController>(*services_.recording.audio);
        // A microphone an earlier run left muted for a room is given back.
        muteController_->restoreAfterUncleanExit();
        roomSession_ = std::make_unique<RoomSession>(roomHost(), *services_.auth, *muteController_, participantId_, clock);
        connect(roomSession_.get(), &RoomSession::roomChanged, this, &AppState::roomChanged);
    }
}

// Binds the room session to this object through callbacks. Values such as the display name or
// server URL are read at each call, so later changes reach the session without rebuilding the
// host. The callbacks capture this and must not be called after the state is gone.
RoomHost AppState::roomHost() {
    RoomHost host;
    host.displayName = [this] { return displayName(); };
    host.roomCode = [this] { return roomCode(); };
    host.setRoomCode = [this](const QString& code) { setRoomCode(code); };
    host.serverURL = [this] { return serverURLString(); };
    host.status = [this] { return status(); };
    host.setStatus = [this](ConnectionStatus value) { setStatus(value); };
    host.setLastError = [this](const QString& text) { setLastError(text); };
    host.setLastErrorCode = [this](const QString& code) { setLastErrorCode(code); };
    host.setIsMicMuted = [this](bool muted) { setIsMicMuted(muted); };
    host.updateMeetingDetector = [this] { updateMeetingDetector(); };
    host.isPreparingForTermination = [this] { return isPreparingForTermination_; };
    host.startMicrophone = [this] { return monitor_->start(); };
    // A recording running or starting keeps the capture; it stops it when it ends.
    host.handOverMicrophone = [this] {
        // Leaving a room in the middle of a meeting sets the flag and keeps the monitor running;
        // with no recording the monitor stops at once. The Starting check covers the time before
        // the recorder itself reports that it is recording.
        if (meetingRecorder_->isRecording() || recording_.kind == RecordingState::Kind::Starting)
            monitorStartedForRecording_ = true;
        else
            monitor_->stop();
    };
    host.micLevel = [this] { return micLevel_->level(); };
    host.setCreditBalance = [this](qint64 balance) {
        if (services_.auth) services_.auth->setCreditBalance(balance);
    };
    return host;
}

void AppState::importMediaForTranscription(QWidget* parent) {
    // Asked before the dialog opens, so a refused import never makes the user pick a file. Needs
    // jobs_, so setUpCostJobsAndRooms must have run.
    if (!jobs_->prepareMediaImport()) return;
    const QString file = NoteDialogs::chooseMediaFile(parent);
    if (!file.isEmpty()) jobs_->importMediaForTranscription(file);
}

// An empty folder leaves the current one in place. The folder the state shows is not set here: it
// follows through the outputDirectoryChanged connection.
void AppState::chooseNotesFolder(QWidget* parent) {
    const QString folder = NoteDialogs::chooseNotesFolder(parent, jobs_->outputDirectory());
    if (!folder.isEmpty()) jobs_->chooseOutputDirectory(folder);
}

void AppState::resetNotesFolder() {
    jobs_->resetOutputDirectory();
}

void AppState::connectToRoom() {
    if (roomSession_) roomSession_->connect();
}

void AppState::disconnectFromRoom() {
    if (roomSession_) roomSession_->disconnect();
}

void AppState::claimMic() {
    if (roomSession_) roomSession_->claimMic();
}

void AppState::releaseMic() {
    if (roomSession_) roomSession_->releaseMic();
}

// An empty result can mean that there is no session at all or that the session has no room;
// callers cannot tell the two apart.
std::optional<RoomState> AppState::room() const {
    return roomSession_ ? roomSession_->room() : std::nullopt;
}

std::optional<ParticipantInfo> AppState::activeSpeaker() const {
    return roomSession_ ? roomSession_->activeSpeaker() : std::nullopt;
}

std::optional<ParticipantInfo> AppState::claimHolder() const {
    return roomSession_ ? roomSession_->claimHolder() : std::nullopt;
}

}  // namespace tz::app
