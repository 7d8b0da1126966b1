/*
 * Carries out what a click on a recent note asks for, through the jobs object or the desktop.
 * Opening and revealing a note first pass the desktop's gate, while a web link must first count as
 * a service link.
 */
#include "popover/notes/NoteActions.h"

#include "platform/Desktop.h"
#include "transcription/TranscriptionJobs.h"

#include <QDir>
#include <QFileInfo>

namespace tz::popover::NoteActions {

namespace {
// The notes folder is the app's own: its notes may open; anything outside it may not.
bool admitNotesFolder(platform::Desktop& desktop, const QString& notesFolder, const QString& path) {
    // Without a folder there is nothing to measure the path against, so the request is refused
    // before the gate is touched.
    if (notesFolder.isEmpty()) return false;
    desktop.gate().allowFolder(notesFolder);
    return desktop.gate().allowsFile(path);
}
}  // namespace

void performAttentionAction(TranscriptionJobs& jobs, const RecentNoteAttention& attention, const RecentNote& note) {
    if (std::holds_alternative<Attention::Save>(attention)) {
        // Saving may create the job it needs; the retries below work only on an existing one and
        // otherwise do nothing.
        if (const auto job = jobs.ensurePushJob(note.path)) jobs.pushMeetingToZorvik(job->id, job->selectedProjectId);
        return;
    }
    const auto job = jobs.pushJob(note.path);
    if (!job) return;
    if (std::holds_alternative<Attention::RetryPush>(attention))
        jobs.retryZorvikPush(job->id);
    else
        jobs.retryFollowUpPrompt(job->id);
}

bool openNote(platform::Desktop& desktop, const QString& notesFolder, const RecentNote& note) {
    if (!admitNotesFolder(desktop, notesFolder, note.path)) return false;
    return desktop.openUrl(QUrl::fromLocalFile(note.path));
}

bool revealNote(platform::Desktop& desktop, const QString& notesFolder, const RecentNote& note) {
    if (!admitNotesFolder(desktop, notesFolder, note.path)) return false;
    return desktop.revealFile(note.path);
}

bool openInZorvik(platform::Desktop& desktop, const RecentNote& note) {
    // The presence test comes first because the link is dereferenced right after it.
    if (!note.zorvikURL || !TranscriptionJobs::isServiceLink(*note.zorvikURL)) return false;
    return desktop.openUrl(*note.zorvikURL);
}

}  // namespace tz::popover::NoteActions
