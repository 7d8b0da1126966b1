#pragma once

#include "audio/MeetingRecorder.h"
#include "core/Clock.h"
#include "transcription/TranscriptSegment.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace tz {

// A failure of the file system while a note is written; what() names the file
// and the reason.
class NoteFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes meetings into the notes folder: the Markdown note with the
// screenshots it embeds, and, when a transcription fails, copies of the audio
// and the screenshots. Nothing in the folder is ever replaced: a name that is
// taken gets a numbered suffix (" (2)", " (3)", …) after the minute.
// Synchronous; keeps no state.
class MeetingNoteWriter final {
public:
    MeetingNoteWriter() = delete;

    using Screenshot = MeetingRecorder::Screenshot;

    // Writes "Meeting yyyy-MM-dd HH.mm.md" (named after `startedAt`) and copies
    // the screenshots beside it; returns the note's path. A screenshot that
    // cannot be copied is left out. Throws NoteFileError when the folder cannot
    // be made or the note cannot be written.
    static QString saveMarkdown(const Transcript& segments, int durationSec, const QString& languageCode,
                                int creditsCharged, const QDateTime& startedAt,
                                const std::vector<Screenshot>& screenshots, const QString& folder);

    // Copies the audio as "Meeting <now> (audio).m4a"; the path of the copy, or
    // nothing when no copy could be made. The source stays in place.
    static std::optional<QString> preserveAudio(const QString& audioPath, const QString& folder,
                                                Clock& clock = Clock::system());
    // The same, named after `namedAt`; when no copy is made and `reason` is
    // given, it receives the system's reason ("No space left on device").
    static std::optional<QString> preserveAudio(const QString& audioPath, const QString& folder,
                                                const QDateTime& namedAt, QString* reason);

    // Copies the screenshots as "Meeting <now> screenshot <n>.jpg"; returns how
    // many were copied.
    static int preserveScreenshots(const std::vector<Screenshot>& screenshots, const QString& folder,
                                   Clock& clock = Clock::system());
    // The same, named after `namedAt`.
    static int preserveScreenshots(const std::vector<Screenshot>& screenshots, const QString& folder,
                                   const QDateTime& namedAt);

    // The note's text, as saveMarkdown() writes it; `embedded` are the copied
    // screenshots as (offset, file name) in offset order.
    static QByteArray noteText(const Transcript& segments, int durationSec, const QString& languageCode,
                               int creditsCharged, const QDateTime& startedAt,
                               const std::vector<std::pair<double, QString>>& embedded);

    // "m:ss" below an hour, else "h:mm:ss"; halves rounded away from zero.
    static QString timestamp(double seconds);

    // Text from the transcription server as literal Markdown: one paragraph whose
    // characters render as themselves, so it cannot form links, images, headings
    // or other structure.
    static QString escapeMarkdown(const QString& text);

    // The locale's short time without seconds ("13:05", "1:05 PM").
    static QString shortTime(const QTime& time, const QLocale& locale);

    // The code when it is a plain language code (letters, digits, '-' and '_', at
    // most 16 characters); nothing otherwise.
    static std::optional<QString> languageCode(const QString& code);

    // The names of the screenshots saveMarkdown() copies for the note at `notePath`
    // have this form ("<note name> screenshot <n>.jpg").
    static bool isScreenshotOfNote(const QString& fileName, const QString& notePath);

    // "yyyy-MM-dd HH.mm" in the local time zone.
    static QString fileStamp(const QDateTime& time);
};

}  // namespace tz
