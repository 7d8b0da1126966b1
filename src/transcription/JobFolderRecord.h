#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tz {

// What a transcription job writes into the work folder it owns, so that a
// later launch that finds the folder knows when the meeting began and whether
// the folder was kept on purpose: a job whose audio could not be copied into
// the notes folder keeps its folder and says why here, which is not a crash.
struct JobFolderRecord {
    QDateTime startedAt;               // invalid when unknown
    std::optional<QString> keptBecause;  // the system's reason the copy failed

    // The record file inside a job folder.
    static QString pathIn(const QString& folder);
    // Writes the record (readable by this user only); false when it could not be written.
    bool writeTo(const QString& folder) const;
    // The folder's record; an absent or unreadable one reads as empty.
    static JobFolderRecord readFrom(const QString& folder);
};

}  // namespace tz
