#pragma once

#include "transcription/TranscriptionJob.h"

#include <QString>
#include <QUrl>

namespace tz {
class TranscriptionJobs;
}
namespace tz::platform {
class Desktop;
}

namespace tz::popover {

// What the tray's buttons and note menu do. Each one reports nothing: a lookup
// that finds no job, or a desktop that cannot open the file, changes nothing.
namespace NoteActions {
// The row's button: retries the push or the follow-up prompt, or saves the
// note (making its push job first) into the project last chosen for sync.
void performAttentionAction(TranscriptionJobs& jobs, const RecentNoteAttention& attention, const RecentNote& note);
// Opens the note with the desktop's default app; only files inside the notes folder.
bool openNote(platform::Desktop& desktop, const QString& notesFolder, const RecentNote& note);
// Shows the note selected in the file manager (else opens its folder).
bool revealNote(platform::Desktop& desktop, const QString& notesFolder, const RecentNote& note);
// Opens the note's page on the service, only when it is https on a service host.
bool openInZorvik(platform::Desktop& desktop, const RecentNote& note);
}  // namespace NoteActions

}  // namespace tz::popover
