/*
 * Takes a recording or an imported media file to a saved Markdown note, with a job card showing
 * the progress, and also keeps the recent-notes list and the state of the speech models. A job's
 * card is put into jobs_ first; runJob then gets the transcript and note from transcribeAndSave,
 * writes the outcome to the card and settles what happens to the work folder. An import is encoded
 * first and then joins the same path. Callers start the long coroutines without waiting for them,
 * so a coroutine finds its card by id after a suspension, and reads its copy of alive_, which the
 * destructor sets to false, to learn whether the object still exists. Signals tell observers when
 * the lists and states have changed.
 */
#include "transcription/TranscriptionJobs.h"

#include "account/ZorvikEndpoint.h"
#include "account/ZorvikNotesError.h"
#include "audio/MeetingAudioEncoder.h"
#include "core/Log.h"
#include "core/MemoryFootprint.h"
#include "core/Settings.h"
#include "core/TempRoot.h"
#include "core/UserDefaults.h"
#include "transcription/JobFolderRecord.h"
#include "transcription/MeetingNoteWriter.h"
#include "transcription/TranscriptionClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace tz {

TZ_LOGGING_CATEGORY(lcJobs, "transcription-jobs")

namespace {

// The bare name, without folder, is the key under which note links, meeting ids and dismissals are
// stored in Settings.
QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// fromStdString decodes UTF-8, the encoding QString::toStdString wrote into the exception, so
// quotes and dashes in a message survive the round trip.
QString describe(const std::exception& error) {
    return QString::fromStdString(error.what());
}

}  // namespace

// The functions capture the address of `auth`, so it must outlive every copy of these services.
void TranscriptionJobs::Services::useAccount(AuthManager& auth) {
    AuthManager* account = &auth;
    currentUser = [account] { return account->user(); };
    validIdToken = [account] { return account->validIdToken(); };
    setCreditBalance = [account](qint64 balance) { account->setCreditBalance(balance); };
    tokenRejected = [account] { account->handleZorvikTokenRejected(); };
}

// dismissed_ and outputDirectory_ are copies taken at start. Notes are saved to the folder read
// afresh from Settings; outputDirectory_ serves to tell whether the folder has changed since the
// last signal.
TranscriptionJobs::TranscriptionJobs(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      dismissed_(Settings::dismissedRecentNoteFileNames()),
      outputDirectory_(Settings::outputDirectory()),
      autoSyncProjectId_(Settings::lastSelectedProjectId()) {}

// The flag is shared, so a coroutine still suspended can read it after this object is gone and
// stop before touching a member.
TranscriptionJobs::~TranscriptionJobs() {
    *alive_ = false;
}

Clock& TranscriptionJobs::clock() const {
    return services_.clock ? *services_.clock : Clock::system();
}

// One entry in the form Qt file dialogs expect: a description with the patterns in parentheses,
// separated by spaces. It limits what a dialog offers; importMediaForTranscription does not check
// the suffix itself.
QStringList TranscriptionJobs::importNameFilters() {
    return {QStringLiteral("Audio and video files (*.m4a *.mp4 *.mov *.m4v *.mp3 *.wav *.aac *.aif *.aiff *.caf "
                           "*.flac *.ogg *.oga *.opus *.webm *.mkv *.avi *.wma *.wmv *.3gp *.amr *.mpg *.mpeg *.ts)")};
}

// The time is converted to local time first, so a start held in UTC reads as the user's own clock
// does: 14:05 local gives "Meeting at 2:05 PM" in an English locale.
QString TranscriptionJobs::meetingTitle(const QDateTime& at) {
    return QStringLiteral("Meeting at ") + QLocale().toString(at.toLocalTime().time(), QStringLiteral("h:mm AP"));
}

bool TranscriptionJobs::isServiceLink(const QUrl& url) {
    return ZorvikEndpoint::isTrusted(url);
}

// An equal state is dropped, so a progress report repeating the same fraction and label causes no
// signal.
void TranscriptionJobs::setLocalModelState(LocalModelState state) {
    if (state == localModelState_) return;
    localModelState_ = std::move(state);
    emit localModelStateChanged();
}

// Nothing when no account is connected, nobody is signed in or the account is of another edition.
// Pushing after a save and the offers on recent notes both depend on this.
std::optional<AuthUser> TranscriptionJobs::appUser() const {
    if (!services_.currentUser) return std::nullopt;
    auto user = services_.currentUser();
    if (!user || !user->isAppEdition()) return std::nullopt;
    return user;
}

// Returns -1 for an unknown id. An index holds only until the list changes: a new card is
// prepended and shifts all the others, so it must not be kept across a suspension.
int TranscriptionJobs::indexOf(const QUuid& id) const {
    for (int i = 0; i < jobs_.size(); ++i)
        if (jobs_[i].id == id) return i;
    return -1;
}

// Returns false, with nothing changed, when the card was dismissed in the meantime. `change` gets
// a reference into jobs_ and so must not add or remove cards. The signal is sent even if `change`
// left the card as it was.
bool TranscriptionJobs::update(const QUuid& id, const std::function<void(TranscriptionJob&)>& change) {
    const int i = indexOf(id);
    if (i < 0) return false;
    change(jobs_[i]);
    emit jobsChanged();
    return true;
}

// Returns a copy, which stays usable when the list changes afterwards.
std::optional<TranscriptionJob> TranscriptionJobs::job(const QUuid& id) const {
    const int i = indexOf(id);
    if (i < 0) return std::nullopt;
    return jobs_[i];
}

// ---- Jobs ----------------------------------------------------------------

QUuid TranscriptionJobs::startTranscriptionJob(const QString& title, const QDateTime& startedAt,
                                               const QString& filePath, int durationSec,
                                               const std::vector<MeetingRecorder::Screenshot>& screenshots,
                                               const std::optional<QString>& ownedWorkDir,
                                               const std::optional<CoachHandoff>& coachHandoff) {
    // The card must be in jobs_ before runJob is called: the coroutine runs at once up to its
    // first suspension and reaches the card through its id.
    TranscriptionJob job;
    job.id = QUuid::createUuid();
    job.title = title;
    job.startedAt = startedAt;
    job.selectedProjectId = Settings::lastSelectedProjectId();
    jobs_.prepend(job);
    emit jobsChanged();
    // The account is noted at the start so that afterSave can tell whether the same one is still
    // signed in when the note is ready.
    std::optional<QString> uid;
    if (auto user = appUser()) uid = user->uid;
    runJob(job.id, filePath, durationSec, screenshots, ownedWorkDir, coachHandoff, uid, startedAt);
    return job.id;
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references would dangle after the first suspension.
QCoro::Task<void> TranscriptionJobs::runJob(QUuid id, QString filePath, int durationSec,
                                            std::vector<MeetingRecorder::Screenshot> screenshots,
                                            std::optional<QString> ownedWorkDir, std::optional<CoachHandoff> handoff,
                                            std::optional<QString> uid, QDateTime startedAt) {
    auto alive = alive_;
    // The folder tells a later launch when the meeting began, should this process end first.
    if (ownedWorkDir) JobFolderRecord{startedAt, std::nullopt}.writeTo(*ownedWorkDir);
    // Decides at the end whether the work folder may be deleted. It becomes true once the note is
    // saved or the audio has been copied to the notes folder.
    bool audioSafe = false;
    std::optional<QString> notePath;
    QString failure;
    std::optional<QString> failureCode;
    // TranscriptionFailure is itself a std::exception, so its handler has to come first; otherwise
    // the machine code would be lost and the card would carry the message alone.
    try {
        notePath = co_await transcribeAndSave(startedAt, filePath, durationSec, screenshots);
    } catch (const TranscriptionFailure& e) {
        failure = e.message();
        failureCode = e.code();
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    // If the object is gone, the work folder stays on disk with its record, and the audio with it.
    if (!*alive) co_return;

    if (notePath) {
        audioSafe = true;
        const QString name = fileName(*notePath);
        if (handoff) {
            Settings::setMeetingExternalId(handoff->externalId, name);
            // transcribeAndSave built the recent list before this link was stored, so the list is
            // read again to attach it to the new note.
            if (handoff->noteURL && isServiceLink(*handoff->noteURL)) {
                Settings::setZorvikNoteURL(*handoff->noteURL, name);
                refreshRecentNotes();
            }
        }
        consumeJoinedCalendarMeeting(startedAt, *notePath);
        const auto pushable = makePushable(*notePath);
        update(id, [&](TranscriptionJob& job) {
            job.state = JobState::Saved{*notePath};
            job.pushable = pushable;
        });
        // Not awaited: the work folder is cleaned up without waiting for the projects to load or
        // the push to finish. `uid` is the account from the job's start.
        if (pushable) afterSave(id, handoff.has_value(), uid);
    } else {
        std::optional<QString> copyFailure;
        // Without a work folder of its own, the job names the folder the file already lies in.
        const QString keptIn = ownedWorkDir.value_or(QFileInfo(filePath).absolutePath());
        const QString message = failureMessage(failure, filePath, screenshots, keptIn, startedAt, copyFailure);
        audioSafe = !copyFailure;
        // Kept on purpose, not left by a crash: the folder says so for the next launch.
        if (copyFailure && ownedWorkDir && !JobFolderRecord{startedAt, copyFailure}.writeTo(*ownedWorkDir))
            qCWarning(lcJobs) << "the kept work folder could not be marked";
        update(id, [&](TranscriptionJob& job) { job.state = JobState::Failed{message, failureCode}; });
    }

    // The work folder goes only once the audio is safe elsewhere.
    if (ownedWorkDir) {
        // Success and a failure with a preserved copy both delete the folder; a failed copy leaves
        // it as the place the message points to. A job without ownedWorkDir deletes nothing, since
        // the file belongs to the caller.
        if (audioSafe)
            QDir(*ownedWorkDir).removeRecursively();
        else
            qCWarning(lcJobs) << "transcription failed and the audio could not be copied; work folder kept";
    }
    co_await releaseIfIdle();
    if (!*alive) co_return;
    MemoryFootprint::log(QStringLiteral("transcriptionJob.finished"));
}

// Does more than word the message: it copies the audio and screenshots to the notes folder and
// reports a failed audio copy through `copyFailure`, which runJob uses to decide whether to keep
// the work folder.
QString TranscriptionJobs::failureMessage(const QString& description, const QString& filePath,
                                          const std::vector<MeetingRecorder::Screenshot>& screenshots,
                                          const QString& keptIn, const QDateTime& startedAt,
                                          std::optional<QString>& copyFailure) const {
    QString message = description;
    const QString folder = Settings::outputDirectory();
    // Named after the meeting's start, as its note would be.
    const QDateTime now = startedAt.isValid() ? startedAt : clock().now();
    QString reason;
    if (const auto copy = MeetingNoteWriter::preserveAudio(filePath, folder, now, &reason)) {
        message += QStringLiteral(" \u2014 audio saved as ") + fileName(*copy) + QStringLiteral(" in your notes folder.");
    } else {
        copyFailure = reason;
        message += QStringLiteral(" \u2014 the audio could not be copied into your notes folder (") + reason +
                   QStringLiteral("); it is kept in \u201c") + keptIn + QStringLiteral("\u201d.");
    }
    // Screenshots are tried even when the audio copy failed, and the wording follows: one
    // screenshot beside a copied audio file adds "1 screenshot saved there too.", two without it
    // add "2 screenshots saved in your notes folder too." When none could be saved, nothing is
    // added.
    if (!screenshots.empty()) {
        const int n = MeetingNoteWriter::preserveScreenshots(screenshots, folder, now);
        if (n > 0)
            message += QStringLiteral(" %1 screenshot%2 saved %3 too.")
                           .arg(n)
                           .arg(n == 1 ? "" : "s")
                           .arg(copyFailure ? QStringLiteral("in your notes folder") : QStringLiteral("there"));
    }
    return message;
}

// Pushes a new note without being asked, if the settings and account allow it. A coached meeting
// is pushed even with automatic sync off.
QCoro::Task<void> TranscriptionJobs::afterSave(QUuid id, bool coached, std::optional<QString> uid) {
    auto alive = alive_;
    if (services_.loadProjects) {
        co_await services_.loadProjects();
        if (!*alive) co_return;
    }
    // Read after the wait, since the user may have signed out or switched accounts while the
    // projects loaded.
    const auto user = appUser();
    // An injected autoSyncNotes decides alone. Otherwise a setting that was never stored counts as
    // on, but only for an app-edition user.
    const bool autoSync = services_.autoSyncNotes
                              ? services_.autoSyncNotes()
                              : (user && Settings::autoSyncNotesToZorvik().value_or(true));
    // The ids must match, or a meeting begun under one account would be pushed to another.
    if (!(autoSync || coached) || !uid || !user || user->uid != *uid) co_return;
    // The card is read now rather than at the start, so a project chosen while the list loaded is
    // the one used.
    const auto current = job(id);
    pushMeetingToZorvik(id, current ? current->selectedProjectId : std::nullopt);
}

// Returns the path of the written note; every way of not getting one is an exception, which runJob
// turns into a failed card.
QCoro::Task<QString> TranscriptionJobs::transcribeAndSave(QDateTime startedAt, QString filePath, int durationSec,
                                                         std::vector<MeetingRecorder::Screenshot> screenshots) {
    auto alive = alive_;
    Transcript segments;
    QString language;
    qint64 credits = 0;
    if (Settings::transcriptionEngine() == TranscriptionEngine::Local) {
        const LocalTranscript local = co_await transcribeOnDevice(filePath);
        segments = local.segments;
        language = local.languageCode;
    } else {
        if (!services_.validIdToken) throw TranscriptionFailure(QStringLiteral("Sign in to Zorvik first."));
        const QString token = co_await services_.validIdToken();
        // The coroutine has to return a path or throw, so it throws when the object is gone. The
        // message reaches no card, because runJob checks the same flag before using it.
        if (!*alive) throw TranscriptionFailure(QStringLiteral("Transcription failed"));
        std::optional<QString> provider;
        if (services_.currentUser)
            if (const auto user = services_.currentUser()) provider = authProviderRawValue(user->provider);
        const QString server = services_.serverURL ? services_.serverURL() : Settings::serverURL();
        const TranscribeResponse reply =
            co_await TranscriptionClient::transcribe(filePath, durationSec, server, token, provider, clock());
        if (!*alive) throw TranscriptionFailure(QStringLiteral("Transcription failed"));
        // The client returns a refusal by the server as an ordinary reply. It becomes an exception
        // here, with the code kept so that removeFailedJobs can later find the card.
        if (!reply.success || !reply.segments)
            throw TranscriptionFailure(reply.error.value_or(QStringLiteral("Transcription failed")), reply.code);
        // Passed on before the note is written, so the shown balance is current even if saving
        // then fails.
        if (reply.balance && services_.setCreditBalance) services_.setCreditBalance(*reply.balance);
        segments = *reply.segments;
        language = reply.languageCode.value_or(QStringLiteral("unknown"));
        credits = reply.creditsCharged.value_or(0);
    }
    // The credits are clamped before the cast because a 64-bit value may not fit an int:
    // 3,000,000,000 becomes 2,147,483,647, and anything below -1 becomes -1. An on-device
    // transcript passes 0.
    const QString note = MeetingNoteWriter::saveMarkdown(segments, durationSec, language,
                                                         static_cast<int>(std::clamp<qint64>(credits, -1, INT_MAX)),
                                                         startedAt, screenshots, Settings::outputDirectory());
    // The new note is thus in the recent list before its card turns to saved.
    refreshRecentNotes();
    co_return note;
}

// Uses the live transcript of a recording when it has segments, and otherwise transcribes the
// whole file.
QCoro::Task<LocalTranscript> TranscriptionJobs::transcribeOnDevice(QString filePath) {
    auto alive = alive_;
    auto engine = services_.onDevice;
    if (!engine) throw TranscriptionFailure(QStringLiteral("On-device transcription is not available in this version."));
    // Raised before the first suspension and lowered once the engine is done, whether it succeeded
    // or threw, so that the count matches the jobs in progress.
    ++activeLocalJobs_;
    std::optional<LocalTranscript> result;
    QString error;
    try {
        // An import has no live transcription: finishing one would take a recording's.
        LocalTranscript live;
        // remove() returns true for a path importMedia registered and drops the entry in the same
        // step. `live` then stays empty, which leads straight to transcribing the file.
        if (!importedUploads_.remove(filePath)) live = co_await engine->finishLive();
        if (live.segments.isEmpty()) {
            const auto language = code(Settings::transcriptionLanguage());
            live = co_await engine->transcribeFile(filePath, language);
        }
        result = std::move(live);
    } catch (const std::exception& e) {
        error = describe(e);
    }
    if (!*alive) throw TranscriptionFailure(QStringLiteral("Transcription failed"));
    --activeLocalJobs_;
    // The models must be released after a failure too, and C++ allows no co_await inside a
    // handler. The error is therefore kept as text and thrown again after this call; the count is
    // already lowered, so this job no longer counts as active.
    co_await releaseIfIdle();
    if (!result) throw TranscriptionFailure(error);
    co_return *result;
}

// Finishes at once when no release function was supplied.
QCoro::Task<void> TranscriptionJobs::releaseIfIdle() {
    if (services_.releaseLocalModelsIfIdle) co_await services_.releaseLocalModelsIfIdle();
}

// Makes a card that starts in its final state, for imports that fail before there is anything to
// transcribe; no coroutine belongs to it.
QUuid TranscriptionJobs::addFailedJob(const QString& title, const QString& message,
                                      const std::optional<QString>& code) {
    TranscriptionJob job;
    job.id = QUuid::createUuid();
    job.title = title;
    job.startedAt = clock().now();
    job.state = JobState::Failed{message, code};
    jobs_.prepend(job);
    emit jobsChanged();
    return job.id;
}

// Removes the card but does not stop its work: a running job still saves its note, and its later
// update() finds no card and changes nothing.
void TranscriptionJobs::dismissJob(const QUuid& id) {
    const auto removed = jobs_.removeIf([&](const TranscriptionJob& j) { return j.id == id; });
    if (removed > 0) emit jobsChanged();
}

// Clears the cards that failed for one reason, such as "insufficient_credits". A failure without a
// code does not match.
void TranscriptionJobs::removeFailedJobs(const QString& code) {
    const auto removed = jobs_.removeIf([&](const TranscriptionJob& j) {
        const auto* failed = std::get_if<JobState::Failed>(&j.state);
        return failed && failed->code == code;
    });
    if (removed > 0) emit jobsChanged();
}

// The paths must be equal as text. New cards are prepended, so if several match, the newest is
// returned.
std::optional<TranscriptionJob> TranscriptionJobs::pushJob(const QString& notePath) const {
    for (const auto& j : jobs_)
        if (j.pushable && j.pushable->notesPath == notePath) return j;
    return std::nullopt;
}

// ---- Media import ----------------------------------------------------------

bool TranscriptionJobs::prepareMediaImport() {
    // Refused without a card, as the user can simply try again later; a missing sign-in gets a
    // card because the user has to act. Without a canImport function, importing is allowed.
    if (importing_ || (services_.canImport && !services_.canImport())) return false;
    if (!services_.currentUser || !services_.currentUser()) {
        addFailedJob(meetingTitle(clock().now()), QStringLiteral("Sign in with your Zorvik Team account first."),
                     std::nullopt);
        return false;
    }
    return true;
}

void TranscriptionJobs::importMediaForTranscription(const QString& filePath) {
    if (filePath.isEmpty() || !prepareMediaImport()) return;
    // Set before the coroutine starts, so a second import is refused while this one is being
    // encoded. importMedia clears it before the transcription begins, so the next import need not
    // wait for that.
    importing_ = true;
    if (services_.onImportPreparing) services_.onImportPreparing(true);
    // Drops only the last suffix: "team.sync.mp4" gives the title "team.sync".
    importMedia(filePath, QFileInfo(filePath).completeBaseName());
}

// Encodes the chosen file into a new work folder and hands both to a normal job. The user's own
// file is not altered or moved here; the folder alone is removed on failure.
QCoro::Task<void> TranscriptionJobs::importMedia(QString filePath, QString title) {
    auto alive = alive_;
    QString workDir;
    QString error;
    int duration = 0;
    QString upload;
    try {
        workDir = TempRoot::makeWorkFolder(QStringLiteral("meeting-import-"));
        if (services_.mediaDurationSec)
            duration = co_await services_.mediaDurationSec(filePath);
        else
            duration = co_await MeetingAudioEncoder::durationSec(filePath);
        // Checked here as well as after the block, because the next steps read services_ again.
        if (!*alive) co_return;
        upload = QDir(workDir).filePath(QStringLiteral("upload.m4a"));
        // A named local lives in the coroutine's frame, so the list lasts for the whole encoding
        // even if the encoder holds a reference to it.
        const QStringList tracks{filePath};
        if (services_.encodeMedia) {
            co_await services_.encodeMedia(tracks, upload);
        } else {
            Clock& encoderClock = clock();
            co_await MeetingAudioEncoder::encode(tracks, upload, encoderClock);
        }
    } catch (const std::exception& e) {
        error = describe(e);
    }
    if (!*alive) co_return;
    importing_ = false;
    if (services_.onImportPreparing) services_.onImportPreparing(false);
    if (!error.isEmpty()) {
        // The path is still empty when creating the folder was what failed. QDir takes an empty
        // path as the current directory, so without this test the removal would hit the wrong
        // folder.
        if (!workDir.isEmpty()) QDir(workDir).removeRecursively();
        // The card shows its message alone: it names the file unless the error already does.
        const QString name = fileName(filePath);
        if (!error.contains(name)) error = QStringLiteral("\u201c") + name + QStringLiteral("\u201d: ") + error;
        addFailedJob(title, error, std::nullopt);
        co_return;
    }
    // Registered before the job starts, because the job runs at once and transcribeOnDevice looks
    // up this very path. From here on the job owns the work folder and deletes it.
    importedUploads_.insert(upload);
    startTranscriptionJob(title, clock().now(), upload, duration, {}, workDir, std::nullopt);
}

// ---- On-device models ------------------------------------------------------

void TranscriptionJobs::downloadLocalModel() {
    // The running task, not the shown state, says whether one runs: a state set
    // meanwhile must not start a second download into the same folder.
    if (preparingModels_ || !services_.onDevice) return;
    // Set before the task starts and cleared when it ends, on success and failure alike.
    preparingModels_ = true;
    setLocalModelState(LocalModel::Preparing{0.0, QStringLiteral("Starting\u2026")});
    prepareLocalModels();
}

QCoro::Task<void> TranscriptionJobs::prepareLocalModels() {
    auto alive = alive_;
    auto engine = services_.onDevice;
    // The progress function may be kept longer than this coroutine runs, so it holds the flag
    // weakly. It needs both tests: the flag may be gone, or still be held by another coroutine
    // while the object is not.
    std::weak_ptr<bool> weakAlive = alive_;
    QString error;
    try {
        std::function<void(std::optional<double>, QString)> onProgress = [this, weakAlive](std::optional<double> fraction,
                                                                                          QString label) {
            auto still = weakAlive.lock();
            if (still && *still) setLocalModelState(LocalModel::Preparing{fraction, label});
        };
        co_await engine->prepare(std::move(onProgress));
        if (!*alive) co_return;
        co_await releaseIfIdle();
    } catch (const std::exception& e) {
        error = describe(e);
    }
    if (!*alive) co_return;
    // Cleared before the state is announced, so a listener that reacts to the failure can start a
    // new download right away.
    preparingModels_ = false;
    if (error.isEmpty())
        setLocalModelState(LocalModel::Ready{});
    else
        setLocalModelState(LocalModel::Failed{error});
}

// Returns at once; the state changes when the engine has finished.
void TranscriptionJobs::deleteLocalModel() {
    if (!services_.onDevice) return;
    removeLocalModels();
}

QCoro::Task<void> TranscriptionJobs::removeLocalModels() {
    auto alive = alive_;
    auto engine = services_.onDevice;
    try {
        co_await engine->deleteModels();
    } catch (const std::exception& e) {
        qCWarning(lcJobs) << "deleting the speech models failed:" << e.what();
    }
    if (*alive) setLocalModelState(LocalModel::NotInstalled{});
}

// ---- Recent notes and the notes folder -------------------------------------

void TranscriptionJobs::refreshRecentNotes() {
    // The folder is read afresh on every call, so notes added or removed outside the application
    // are noticed. A missing folder gives an empty list.
    const QDir dir(Settings::outputDirectory());
    QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    // The comparison ignores case, so "Plan.MD" counts as a note too.
    entries.removeIf([](const QFileInfo& f) { return f.suffix().toLower() != QLatin1String("md"); });
    // Newest first, so the limit below cuts off the oldest notes. Files with equal times keep the
    // order in which they were listed.
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    const QMap<QString, QString> links = Settings::zorvikNoteURLs();
    QList<RecentNote> notes;
    for (const QFileInfo& entry : entries) {
        if (notes.size() >= kRecentNotesLimit) break;
        RecentNote note{entry.filePath(), std::nullopt};
        const auto link = links.constFind(entry.fileName());
        if (link != links.constEnd()) {
            // Strict parsing rejects a malformed link instead of repairing it. The note is then
            // listed without a link, as if it had not been pushed.
            const QUrl url(*link, QUrl::StrictMode);
            if (url.isValid() && isServiceLink(url)) note.zorvikURL = url;
        }
        notes.append(note);
    }
    // The comparison covers the links as well as the paths, so a link stored for a note already
    // listed is announced too.
    if (notes == recentNotes_) return;
    recentNotes_ = notes;
    emit recentNotesChanged();
}

void TranscriptionJobs::openNotesFolder() {
    const QString folder = Settings::outputDirectory();
    // Before the first note is saved the folder may not exist yet; mkpath does nothing when it
    // does.
    QDir().mkpath(folder);
    if (services_.openFolder) services_.openFolder(folder);
}

bool TranscriptionJobs::chooseOutputDirectory(const QString& folder) {
    if (folder.isEmpty()) return false;
    if (!Settings::setOutputDirectory(folder)) {
        emit errorOccurred(QStringLiteral("Could not keep access to that folder. Choose it again, or use the default folder."));
        return false;
    }
    // Read back from Settings rather than taken from the argument, so the comparison uses the
    // value that saving will use. Choosing the same folder again sends no directory signal but
    // still refreshes the notes.
    const QString chosen = Settings::outputDirectory();
    if (chosen != outputDirectory_) {
        outputDirectory_ = chosen;
        emit outputDirectoryChanged();
    }
    refreshRecentNotes();
    return true;
}

void TranscriptionJobs::resetOutputDirectory() {
    // Both stored forms of the choice have to go, or the one left behind could still name the old
    // folder.
    UserDefaults::shared().remove(QString::fromLatin1(SettingsKey::outputDirectoryBookmark));
    UserDefaults::shared().remove(QString::fromLatin1(SettingsKey::outputDirectoryPath));
    const QString folder = Settings::outputDirectory();
    if (folder != outputDirectory_) {
        outputDirectory_ = folder;
        emit outputDirectoryChanged();
    }
    refreshRecentNotes();
}

// Kept by name, so a dismissal also covers a note of the same name in another folder. It is stored
// at once and outlasts a restart.
void TranscriptionJobs::dismissRecentNote(const RecentNote& note) {
    const QString name = fileName(note.path);
    if (dismissed_.contains(name)) return;
    dismissed_.insert(name);
    Settings::setDismissedRecentNoteFileNames(dismissed_);
    emit dismissedRecentNoteFileNamesChanged();
}

// Picks at most one offer. A card's progress comes before the stored link: a failed follow-up
// first, then a failed push, and nothing while a push runs or once it is done. With no card, or
// one still ready to push, the link decides: without one the note can be saved to the service,
// with one there is nothing to do.
std::optional<RecentNoteAttention> TranscriptionJobs::recentNoteAttention(const RecentNote& note) const {
    if (!appUser()) return std::nullopt;
    if (dismissed_.contains(fileName(note.path))) return std::nullopt;
    if (const auto j = pushJob(note.path)) {
        if (const auto* failed = std::get_if<FollowUpState::Failed>(&j->followUpState))
            return Attention::RetryFollowUp{failed->message};
        if (const auto* failed = std::get_if<PushState::Failed>(&j->pushState)) return Attention::RetryPush{failed->message};
        if (!std::holds_alternative<PushState::Ready>(j->pushState)) return std::nullopt;
    }
    if (!note.zorvikURL) return Attention::Save{};
    return std::nullopt;
}

QList<RecentNote> TranscriptionJobs::actionableRecentNotes() const {
    QList<RecentNote> out;
    for (const auto& n : recentNotes_)
        if (recentNoteAttention(n)) out.append(n);
    return out;
}

// Cards with work in progress: transcribing, or saved with a push or follow-up under way.
QList<TranscriptionJob> TranscriptionJobs::activeNoteJobs() const {
    QList<TranscriptionJob> out;
    for (const auto& j : jobs_) {
        const bool working = std::holds_alternative<PushState::Pushing>(j.pushState) ||
                             std::holds_alternative<FollowUpState::Sending>(j.followUpState);
        if (j.isTranscribing() || (j.isSaved() && working)) out.append(j);
    }
    return out;
}

// Covers failed transcriptions and imports. A failed push leaves the card saved, so it appears
// through recentNoteAttention instead.
QList<TranscriptionJob> TranscriptionJobs::failedJobCards() const {
    QList<TranscriptionJob> out;
    for (const auto& j : jobs_)
        if (j.isFailed()) out.append(j);
    return out;
}

}  // namespace tz
