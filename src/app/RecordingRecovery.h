#pragma once

#include "core/Clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

namespace tz::app {

// What became of one recording that an earlier process left unfinished.
struct RecoveredRecording {
    QDateTime startedAt;                // when the recording began, as far as the files tell
    std::optional<QString> audioFile;   // the mixed audio in the notes folder
    int screenshots = 0;                // screenshots placed beside it
    std::optional<QString> keptFolder;  // where the files are when they could not be mixed or copied
    QString message;                    // the card's sentence; empty when there was nothing to tell
};

// Recordings and job folders ("meeting-", "meeting-job-") that a crashed,
// killed or quit process left in the private folder are mixed into the notes
// folder at the next launch, or kept whole in the recovered-recordings folder
// when nothing in them can be read. Nothing of a meeting is deleted before a
// copy of it is safely elsewhere.
namespace RecordingRecovery {

// The work folders under `root` that hold a recording or a job's files.
QStringList findLeftovers(const QString& root);

// The folders an earlier run kept in `recoveryRoot` ("Meeting <start>"): each
// launch tries to place them into the notes folder again.
QStringList findKept(const QString& recoveryRoot);

// Recovers one folder: the readable tracks (or a finished upload file) are
// mixed into `notesFolder` under the rescued-audio name of the recording's
// start (from the job folder's record, else the files' birth times), the
// screenshots copied beside it, and the folder removed; when nothing can be
// mixed or copied, the folder is moved into `recoveryRoot` (or, failing that,
// left where it is) and the message says which and why. A job folder that a
// failed transcription kept on purpose is told apart from a crash. An empty
// folder is removed without a message. A folder already in `recoveryRoot` stays
// there when it still cannot be placed, without a message. Never throws.
QCoro::Task<RecoveredRecording> recover(QString folder, QString notesFolder, QString recoveryRoot, Clock* clock);

}  // namespace RecordingRecovery
}  // namespace tz::app
