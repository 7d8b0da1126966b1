/*
 * Turns a work folder left by an earlier process into one audio file in the notes folder, or else
 * keeps its files in one place. The two find functions only list candidate folders; recover()
 * handles one of them from start to end. It settles the meeting's start, mixes the first readable
 * set of tracks inside the folder, and hands the result and the screenshots to MeetingNoteWriter.
 * The folder is deleted or moved only after that outcome is known. All progress lives on disk, so
 * a folder that stays can be tried again by a later run.
 */
#include "app/RecordingRecovery.h"

#include "audio/MeetingAudioEncoder.h"
#include "audio/MeetingRecorder.h"
#include "transcription/JobFolderRecord.h"
#include "transcription/MeetingNoteWriter.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>

TZ_LOGGING_CATEGORY(lcRecovery, "recording-recovery")

namespace tz::app::RecordingRecovery {

namespace {

const QString kMixedName = QStringLiteral("recovered.m4a");

// A zero-byte file counts as absent, so a track that was created but never written is not offered
// to the encoder.
bool hasContent(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// The folder's screenshots by their number.
std::map<int, QString> screenshotsIn(const QString& folder) {
    // The number is the map's key, so screenshot-10 comes after screenshot-2, which a listing by
    // name would put the other way round.
    static const QRegularExpression pattern(QStringLiteral("^screenshot-(\\d+)\\.jpg$"));
    std::map<int, QString> shots;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const auto match = pattern.match(name);
        if (match.hasMatch() && hasContent(folder + "/" + name)) shots[match.captured(1).toInt()] = folder + "/" + name;
    }
    return shots;
}

// Takes the earliest birth time among the folder and its files: a folder born at 10:00:05 with a
// track born at 10:00:03 gives 10:00:03. Some file systems report no birth time, so invalid times
// are skipped, and the fallback is used when none is left.
QDateTime startOf(const QString& folder, const QDateTime& fallback) {
    QDateTime earliest = QFileInfo(folder).birthTime();
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        const QDateTime born = file.birthTime();
        if (born.isValid() && (!earliest.isValid() || born < earliest)) earliest = born;
    }
    return earliest.isValid() ? earliest : fallback;
}

// Mixes the first list of tracks that the encoder can read into `output`.
QCoro::Task<bool> mixReadable(QList<QStringList> attempts, QString output) {
    for (const QStringList& tracks : attempts) {
        try {
            co_await MeetingAudioEncoder::encode(tracks, output);
            // An encode that returns without throwing but leaves an empty file counts as a failed
            // attempt too.
            if (hasContent(output)) co_return true;
        } catch (const std::exception& e) {
            qCWarning(lcRecovery, "a recovered track could not be mixed: %s", e.what());
        }
        // Reached after an exception and after an empty result, so the next attempt starts without
        // a partial file that hasContent() could take for its own output.
        QFile::remove(output);
    }
    co_return false;
}

// True only for a direct child of `root`. Canonical paths make a symbolic link and its target
// compare equal; a root that does not exist has an empty canonical path and so cannot match an
// existing parent.
bool isKeptIn(const QString& folder, const QString& root) {
    return QFileInfo(QFileInfo(folder).absolutePath()).canonicalFilePath() == QFileInfo(root).canonicalFilePath();
}

// Moves the whole folder below `root` (named after the meeting's start), across file systems by copying; returns
// the new place, or nothing when the folder stayed where it was.
std::optional<QString> moveFolder(const QString& folder, const QString& root, const QDateTime& startedAt) {
    // A folder kept there by an earlier run stays as it is.
    if (isKeptIn(folder, root)) return folder;
    // findKept() looks for the "Meeting " prefix, so the two must change together. A start of
    // 14:07:09 local time ends the name in "14.07.09".
    const QString base = root + "/Meeting " + startedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString target = base;
    // A second folder with the same start gets " (2)", the next " (3)", so an existing folder is
    // never merged into or replaced.
    for (int n = 2; QFileInfo::exists(target); ++n) target = base + " (" + QString::number(n) + ")";
    if (!QDir().mkpath(root)) return std::nullopt;
    // A rename fails across file systems; the steps below then copy instead.
    if (QDir().rename(folder, target)) return target;
    if (!QDir().mkpath(target)) return std::nullopt;
    // Access is narrowed to the owner before the first file is copied in.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    bool all = true;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (!QFile::copy(folder + "/" + name, target + "/" + name)) all = false;
    if (!all) {
        // Half a copy is no copy: the original stays, the partial copy goes.
        QDir(target).removeRecursively();
        return std::nullopt;
    }
    // Reached only when each listed file was copied, so the original outlives a failed copy.
    QDir(folder).removeRecursively();
    return target;
}

// The leading space lets the sentence be appended directly: 1 gives " 1 screenshot saved there
// too.", 3 gives " 3 screenshots saved there too.", and 0 adds nothing.
QString screenshotSentence(int n) {
    if (n <= 0) return {};
    return QStringLiteral(" %1 screenshot%2 saved there too.").arg(n).arg(n == 1 ? "" : "s");
}

}  // namespace

QStringList findLeftovers(const QString& root) {
    QStringList folders;
    // QDir::Time lists the newest first, which the prepend below reverses. Symbolic links are left
    // out, so recovery never mixes or removes what a link points to.
    const auto entries = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Time);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // An import's folder holds a copy of a file the user still has.
        if (!name.startsWith(QStringLiteral("meeting-")) || name.startsWith(QStringLiteral("meeting-import-")))
            continue;
        folders.prepend(entry.absoluteFilePath());  // oldest first
    }
    return folders;
}

// The names carry the start with the year first, so sorting by name also sorts by date.
QStringList findKept(const QString& recoveryRoot) {
    QStringList folders;
    const auto entries =
        QDir(recoveryRoot).entryInfoList({QStringLiteral("Meeting *")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                         QDir::Name);
    for (const QFileInfo& entry : entries) folders << entry.absoluteFilePath();
    return folders;
}

// The strings are taken by value because the coroutine still needs them after it has been
// suspended in the mix.
QCoro::Task<RecoveredRecording> recover(QString folder, QString notesFolder, QString recoveryRoot, Clock* clock) {
    const QDateTime now = clock->now();
    RecoveredRecording out;
    // A job folder says when its meeting began, and why it was kept when that was on purpose.
    const JobFolderRecord record = JobFolderRecord::readFrom(folder);
    // The record describes the job and is not captured material: a folder holding nothing else
    // counts as empty below.
    const QString recordFile = QFileInfo(JobFolderRecord::pathIn(folder)).fileName();
    out.startedAt = record.startedAt.isValid() ? record.startedAt : startOf(folder, now);
    // Settled before anything is moved. It selects the wording on success and keeps a repeated
    // failure silent.
    const bool alreadyKept = isKeptIn(folder, recoveryRoot);
    const QDir dir(folder);
    const auto files = dir.entryList(QDir::Files);
    if (std::none_of(files.begin(), files.end(),
                     [&](const QString& name) { return name != recordFile && hasContent(folder + "/" + name); })) {
        // Nothing was captured: nothing to keep.
        QDir(folder).removeRecursively();
        co_return out;
    }
    qCInfo(lcRecovery, "%s",
           record.keptBecause ? "placing the audio of a failed transcription kept by an earlier run"
                              : "recovering a recording left by an earlier run");

    QStringList tracks;
    for (const char* name : {"mic.m4a", "system.m4a"})
        if (hasContent(folder + "/" + name)) tracks << folder + "/" + name;
    const QString upload = folder + "/upload.m4a";
    // Ordered from most to least complete. With both tracks and an upload file the attempts are
    // mic and system together, mic alone, system alone, then the upload. With one track the
    // single-track step is skipped, as it would only repeat the first attempt.
    QList<QStringList> attempts;
    if (!tracks.isEmpty()) attempts << tracks;
    if (tracks.size() > 1)
        for (const QString& track : tracks) attempts << QStringList{track};
    if (hasContent(upload)) attempts << QStringList{upload};

    // This name is not among those the attempts are built from, so a mix left behind by an
    // interrupted run is not used as a source.
    const QString mixed = folder + "/" + kMixedName;
    bool mixedOk = false;
    // A folder with only screenshots has no attempts; it skips the mix and is kept whole further
    // down.
    if (!attempts.isEmpty()) {
        const bool readable = co_await mixReadable(attempts, mixed);
        mixedOk = readable;
    }

    // The rescued files are named after the meeting's start, like its note would be.
    std::optional<QString> copyFailure;
    if (mixedOk) {
        QString reason;
        if (const auto audioPath = MeetingNoteWriter::preserveAudio(mixed, notesFolder, out.startedAt, &reason)) {
            out.audioFile = audioPath;
            // Removed before the folder may be moved, so a kept folder does not carry the mix
            // along.
            QFile::remove(mixed);
            std::vector<MeetingRecorder::Screenshot> shots;
            for (const auto& [number, path] : screenshotsIn(folder)) shots.push_back({double(number), path});
            out.screenshots = MeetingNoteWriter::preserveScreenshots(shots, notesFolder, out.startedAt);
            const QString name = QFileInfo(*audioPath).fileName();
            // alreadyKept is tested first because a kept folder can still contain its job record,
            // and then both conditions hold.
            QString message = alreadyKept
                                  ? QStringLiteral("The audio kept in “") + folder +
                                        QStringLiteral("” is now saved in your notes folder as ") + name +
                                        QStringLiteral(".")
                              : record.keptBecause
                                  ? QStringLiteral("The audio that could not be copied into your notes folder "
                                                   "earlier is now saved there as ") +
                                        name + QStringLiteral(".")
                                  : QStringLiteral("Tavi Zorvik closed during this recording — audio saved as ") +
                                        name + QStringLiteral(" in your notes folder.");
            message += screenshotSentence(out.screenshots);
            // The folder is deleted only if each screenshot found was also placed; none found and
            // none placed counts as a match. With 3 found and 2 placed it is kept. For a folder
            // already in the recovery root, moveFolder() simply returns the same path.
            if (out.screenshots == int(shots.size())) {
                QDir(folder).removeRecursively();
            } else if (const auto kept = moveFolder(folder, recoveryRoot, out.startedAt)) {
                out.keptFolder = kept;
                message += QStringLiteral(" The other files were kept in “") + *kept + QStringLiteral("”.");
            } else {
                out.keptFolder = folder;
                message += QStringLiteral(" The other files are still in “") + folder + QStringLiteral("”.");
            }
            out.message = message;
            qCInfo(lcRecovery, "recovered meeting audio saved in the notes folder");
            co_return out;
        }
        QFile::remove(mixed);
        // A set copyFailure means that mixing worked and placing did not, which selects the
        // wording below.
        copyFailure = reason;
        qCWarning(lcRecovery, "the recovered audio could not be placed in the notes folder: %s", qPrintable(reason));
    }

    if (alreadyKept) {
        // Kept by an earlier run and still not placeable: it stays, and was told then.
        out.keptFolder = folder;
        co_return out;
    }
    // For a job kept on purpose, this run's copy error is preferred; if the mix failed this time,
    // the reason stored in the record is shown instead.
    QString opening;
    if (record.keptBecause)
        opening = QStringLiteral("The audio of this recording still could not be copied into your notes folder (") +
                  copyFailure.value_or(*record.keptBecause) + QStringLiteral(")");
    else if (copyFailure)
        opening = QStringLiteral("Tavi Zorvik closed during this recording and its audio could not be copied into "
                                 "your notes folder (") +
                  *copyFailure + QStringLiteral(")");
    else
        opening = QStringLiteral("Tavi Zorvik closed during this recording and its audio could not be mixed");
    // Whether or not the move succeeds, keptFolder and the message name the place where the files
    // really are.
    if (const auto kept = moveFolder(folder, recoveryRoot, out.startedAt)) {
        out.keptFolder = kept;
        out.message = opening + QStringLiteral(" — the recording's files were kept in “") + *kept + QStringLiteral("”.");
    } else {
        out.keptFolder = folder;
        out.message = opening + QStringLiteral(" — the recording's files are still in “") + folder + QStringLiteral("”.");
    }
    qCWarning(lcRecovery, "a recording's files were kept whole");
    co_return out;
}

}  // namespace tz::app::RecordingRecovery
