// The push of saved notes to the service and the follow-up prompt.
#include "transcription/TranscriptionJobs.h"

#include "account/ZorvikNotesClient.h"
#include "account/ZorvikNotesError.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "transcription/MeetingNoteWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tz {

namespace {

// Sends a saved note to the service and then posts the follow-up prompt as a comment on it,
// recording progress in the job's pushState and followUpState. First pushes, retries and moves all
// meet in performZorvikPush, which starts pushTask; that awaits pushNoteFile and turns its result
// or exception into the card's state. A successful push that is not a move may go on to
// sendFollowUpPrompt and followUpTask. The coroutines take their arguments by value and hold a
// copy of alive_, which they check after waiting, before touching the object again. Jobs are
// looked up by id each time, since a card may be gone by then.
QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// Only the screenshots the note writer copied for this note, as regular files in the
// note's own folder, never links: an image line of another meeting's screenshot (or
// any other file) in the text is not sent with this note.
QList<ZorvikNoteAttachment> embeddedImages(const QString& markdown, const QString& notePath) {
    QList<ZorvikNoteAttachment> images = ZorvikNotesClient::attachments(markdown, notePath);
    const QDir folder = QFileInfo(notePath).absoluteDir();
    images.removeIf([&](const ZorvikNoteAttachment& image) {
        const QFileInfo file(folder.filePath(image.reference));
        // isFile() follows links, so a link to a regular file would pass without the separate
        // isSymLink() test. The folder comparison drops references that resolve elsewhere:
        // "sub/a.png" lands in the subfolder "sub", not beside the note.
        return !MeetingNoteWriter::isScreenshotOfNote(image.reference, notePath) || file.isSymLink() ||
               !file.isFile() || file.absoluteDir() != folder;
    });
    return images;
}

}  // namespace

// Keeps the saved setting, the published member and the open cards in step; an empty choice
// removes the key instead of storing an empty string.
void TranscriptionJobs::setAutoSyncProject(const std::optional<QString>& projectId) {
    const QString key = QString::fromLatin1(SettingsKey::lastSelectedProjectId);
    if (projectId)
        UserDefaults::shared().setString(key, *projectId);
    else
        UserDefaults::shared().remove(key);
    if (autoSyncProjectId_ != projectId) {
        autoSyncProjectId_ = projectId;
        emit autoSyncProjectIdChanged();
    }
    bool changed = false;
    for (auto& j : jobs_) {
        // A pushed note already lives in a project, so its card keeps its selection; changing that
        // takes moveNoteToProject.
        if (std::holds_alternative<PushState::Pushed>(j.pushState)) continue;
        j.selectedProjectId = projectId;
        changed = true;
    }
    if (changed) emit jobsChanged();
}

void TranscriptionJobs::consumeJoinedCalendarMeeting(const QDateTime& startedAt, const QString& notePath) {
    if (!services_.takeJoinedCalendarMeeting) return;
    const auto meeting = services_.takeJoinedCalendarMeeting();
    if (!meeting) return;
    const double d = meeting->joinedAt.msecsTo(startedAt) / 1000.0;
    // The recording may start up to 60 seconds before the join or 600 seconds after it. Joined at
    // 10:00:00 and started at 10:05:00 gives 300, which is accepted; started at 09:58:30 gives
    // -90, so the meeting's details are not attached to this note.
    if (d < -60 || d > 600) return;
    Settings::MeetingCalendarContext context;
    context.recurringKey = meeting->recurringKey;
    context.title = meeting->title;
    context.attendeeEmails = meeting->attendeeEmails;
    // Stored under the note's file name, the same key pushNoteFile uses to read it back.
    Settings::setMeetingCalendarContext(context, fileName(notePath));
}

std::optional<PushableMeeting> TranscriptionJobs::makePushable(const QString& notePath) const {
    if (!appUser()) return std::nullopt;
    const QString name = fileName(notePath);
    // completeBaseName() cuts only the last suffix, so "Call 10.30.md" gets the title "Call
    // 10.30".
    return PushableMeeting{Settings::meetingExternalId(name), notePath, QFileInfo(notePath).completeBaseName()};
}

// Gives a note its push card, reusing the existing one so that repeated calls do not list the same
// note twice. Returns nothing when nobody is signed in.
std::optional<TranscriptionJob> TranscriptionJobs::ensurePushJob(const QString& notePath) {
    if (!appUser()) return std::nullopt;
    if (auto existing = pushJob(notePath)) return existing;
    const auto pushable = makePushable(notePath);
    if (!pushable) return std::nullopt;
    TranscriptionJob job;
    job.id = QUuid::createUuid();
    job.title = pushable->title;
    job.startedAt = clock().now();
    job.state = JobState::Saved{notePath};
    job.pushable = pushable;
    job.selectedProjectId = Settings::lastSelectedProjectId();
    jobs_.prepend(job);
    emit jobsChanged();
    if (services_.loadProjects) services_.loadProjects();
    return job;
}

void TranscriptionJobs::pushMeetingToZorvik(const QUuid& jobId, const std::optional<QString>& projectId) {
    // The choice is recorded before the push so that retryZorvikPush can repeat it. Clearing
    // pendingMove keeps an earlier failed move from being replayed with this push.
    update(jobId, [&](TranscriptionJob& j) {
        j.pendingProjectId = projectId;
        j.pendingMove.reset();
    });
    performZorvikPush(jobId, projectId, std::nullopt);
}

void TranscriptionJobs::retryZorvikPush(const QUuid& jobId) {
    const auto j = job(jobId);
    if (!j) return;
    performZorvikPush(jobId, j->pendingProjectId, j->pendingMove);
}

void TranscriptionJobs::moveNoteToProject(const QUuid& jobId, const QString& projectId) {
    const auto j = job(jobId);
    if (!j) return;
    // Points into the local copy returned by job(), so it stays valid while update() changes the
    // listed job.
    const auto* pushed = std::get_if<PushState::Pushed>(&j->pushState);
    if (!pushed || pushed->note.projectId == projectId) return;
    // The move names the project the note is leaving: going from A to B, it holds the note's id
    // and A, while projectId is B.
    const ZorvikNoteMove move{pushed->note.noteId, pushed->note.projectId};
    update(jobId, [&](TranscriptionJob& job) {
        job.selectedProjectId = projectId;
        job.pendingProjectId = projectId;
        // The push replaces the Pushed state, and with it the note's id and old project. After a
        // failure, pendingMove is what still lets a retry be a move.
        job.pendingMove = move;
    });
    performZorvikPush(jobId, projectId, move);
}

void TranscriptionJobs::performZorvikPush(const QUuid& jobId, std::optional<QString> projectId,
                                          std::optional<ZorvikNoteMove> move) {
    if (!appUser()) return;
    const auto j = job(jobId);
    if (!j || !j->pushable) return;
    // Must come before the task starts: a QCoro task runs at once up to its first real wait.
    // Without a validIdToken callback it fails right there, and setting Pushing afterwards would
    // overwrite Failed.
    update(jobId, [](TranscriptionJob& job) { job.pushState = PushState::Pushing{}; });
    pushTask(jobId, *j->pushable, std::move(projectId), std::move(move));
}

QCoro::Task<void> TranscriptionJobs::pushTask(QUuid jobId, PushableMeeting meeting, std::optional<QString> projectId,
                                              std::optional<ZorvikNoteMove> move) {
    auto alive = alive_;
    std::optional<ZorvikPushedNote> note;
    QString error;
    bool relink = false;
    try {
        note = co_await pushNoteFile(meeting, projectId, move);
    } catch (const ZorvikNotesError& e) {
        error = e.description();
        relink = e.kind() == ZorvikNotesError::Kind::RelinkRequired;
    } catch (const std::exception& e) {
        // Other failures, such as an unreadable note file, only supply the card's text; relink
        // stays false, so they do not report the token as rejected.
        error = QString::fromStdString(e.what());
    }
    if (!*alive) co_return;
    if (!note) {
        if (relink && services_.tokenRejected) services_.tokenRejected();
        update(jobId, [&](TranscriptionJob& j) { j.pushState = PushState::Failed{error}; });
        co_return;
    }
    // The pending values are cleared only on success; the failure path above leaves them for
    // retryZorvikPush.
    update(jobId, [&](TranscriptionJob& j) {
        j.pendingProjectId.reset();
        j.pendingMove.reset();
        j.pushState = PushState::Pushed{*note};
    });
    // Pushing an unchanged note again (deduplicated, not updated) posts no second prompt; a new
    // note or a deduplicated one with updated text does. Moves never post one.
    if (Settings::followUpPromptEnabled() && !move && (!note->deduplicated || note->updated))
        sendFollowUpPrompt(jobId, *note);
}

QCoro::Task<ZorvikPushedNote> TranscriptionJobs::pushNoteFile(PushableMeeting meeting,
                                                              std::optional<QString> projectId,
                                                              std::optional<ZorvikNoteMove> move) {
    auto alive = alive_;
    if (!services_.validIdToken) throw ZorvikNotesError::notLinked();
    const QString token = co_await services_.validIdToken();
    // There is no note to return at this point, so it throws; pushTask sees the same flag and
    // drops the error without touching the object.
    if (!*alive) throw ZorvikNotesError::notLinked();

    // The file is read after the token wait, so the push carries the text as it stands on disk
    // then.
    QFile file(meeting.notesPath);
    if (!file.open(QIODevice::ReadOnly))
        throw NoteFileError("Could not read the note " + fileName(meeting.notesPath).toStdString() + ": " +
                            file.errorString().toStdString());
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    const QList<ZorvikNoteAttachment> images = embeddedImages(text, meeting.notesPath);

    const QString name = fileName(meeting.notesPath);
    const auto context = Settings::meetingCalendarContext(name);
    const bool coached = Settings::coachedExternalIds().contains(meeting.externalId);
    // Requested for every coached note, even on a move; otherwise under the setting and no-move
    // conditions that pushTask also checks before posting the prompt.
    const bool assistantChat = coached || (Settings::followUpPromptEnabled() && !move);

    ZorvikMeetingContext meetingContext;
    meetingContext.externalId = meeting.externalId;
    meetingContext.title = meeting.title;
    if (context) {
        meetingContext.recurringKey = context->recurringKey;
        // An empty list leaves the field unset rather than sending an empty one.
        if (!context->attendeeEmails.isEmpty()) meetingContext.attendeeEmails = context->attendeeEmails;
    }
    ZorvikPushedNote note = co_await ZorvikNotesClient::pushNote(token, meeting.title, text, images, projectId, move,
                                                                meetingContext, Settings::makeSyncedNotesPrivate(),
                                                                assistantChat, coached);
    // A link is kept (and later opened) only when it leads to the service over TLS.
    if (note.url && !isServiceLink(*note.url)) note.url.reset();
    // The push has already succeeded, so the note is still returned, but refreshRecentNotes()
    // would use the destroyed object.
    if (!*alive) co_return note;
    if (note.url) {
        Settings::setZorvikNoteURL(*note.url, name);
        refreshRecentNotes();
    }
    co_return note;
}

// ---- Follow-up prompt ------------------------------------------------------

void TranscriptionJobs::sendFollowUpPrompt(const QUuid& jobId, const ZorvikPushedNote& note) {
    const QString prompt = Settings::followUpPrompt().trimmed();
    // A blank prompt, or no signed-in user, ends here with followUpState unchanged.
    if (prompt.isEmpty()) return;
    if (!appUser()) return;
    const auto j = job(jobId);
    // The prompt is still sent when the card has been dismissed; the fallback title then serves as
    // the preview's object name.
    const QString title = j ? j->title : QStringLiteral("Meeting note");
    update(jobId, [](TranscriptionJob& job) { job.followUpState = FollowUpState::Sending{}; });
    followUpTask(jobId, note, prompt, title);
}

// Works only while the job is in the Pushed state, which supplies the note. The prompt is read
// from the settings again, so a retry sends its current text.
void TranscriptionJobs::retryFollowUpPrompt(const QUuid& jobId) {
    const auto j = job(jobId);
    if (!j) return;
    if (const auto* pushed = std::get_if<PushState::Pushed>(&j->pushState)) sendFollowUpPrompt(jobId, pushed->note);
}

QCoro::Task<void> TranscriptionJobs::followUpTask(QUuid jobId, ZorvikPushedNote note, QString prompt, QString title) {
    auto alive = alive_;
    std::optional<FollowUpReceipt> receipt;
    QString error;
    bool relink = false;
    try {
        // A missing callback is thrown as an error so that it ends in the same Failed state as a
        // refused send, rather than leaving the card at Sending.
        if (!services_.validIdToken || !services_.sendFollowUp)
            throw FollowUpError(QStringLiteral("Sending to Zorvik failed."));
        const QString token = co_await services_.validIdToken();
        if (!*alive) co_return;
        FollowUpMessage message{token, QStringLiteral("followup-") + note.noteId, prompt, note.projectId, note.noteId,
                                QStringLiteral("notes")};
        receipt = co_await services_.sendFollowUp(std::move(message));
    } catch (const FollowUpError& e) {
        error = QString::fromStdString(e.what());
        relink = e.relinkRequired();
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    if (!*alive) co_return;
    if (!receipt) {
        // Only a FollowUpError can set relink, so a plain exception fails the card without
        // reporting the token as rejected.
        if (relink && services_.tokenRejected) services_.tokenRejected();
        update(jobId, [&](TranscriptionJob& j) { j.followUpState = FollowUpState::Failed{error}; });
        co_return;
    }
    update(jobId, [&](TranscriptionJob& j) { j.followUpState = FollowUpState::Sent{receipt->assistantName}; });
    if (services_.onFollowUpPosted) {
        FollowUpPreview preview;
        preview.commentId = receipt->commentId;
        preview.text = prompt;
        preview.projectId = note.projectId;
        preview.objectId = note.noteId;
        preview.objectType = QStringLiteral("notes");
        preview.objectName = title;
        preview.projectName = receipt->projectName;
        // The receipt carries no time, so the preview is stamped with the local clock, in
        // milliseconds since the epoch.
        preview.createdAtMs = static_cast<double>(clock().now().toMSecsSinceEpoch());
        services_.onFollowUpPosted(preview);
    }
}

}  // namespace tz
