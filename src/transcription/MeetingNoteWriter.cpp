/*
 * Builds a Markdown note from a transcript, stores it with its screenshots under one shared name,
 * and can also copy the audio or the screenshots alone. saveMarkdown() sorts the screenshots,
 * claims a free name by creating an empty note, copies the pictures under that name, and only then
 * lets noteText() weave the copied ones between the segments, because a failed copy must not be
 * linked. The finished text then replaces the empty note in one step. The preserve functions
 * search the same series of names. Speaker names and speech pass through escapeMarkdown() before
 * they enter the note.
 */
#include "transcription/MeetingNoteWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tz {

namespace {

// Bounds each search for a free name; the last one tried ends in " (1000)".
constexpr int kMaxNameAttempts = 1000;

// "Meeting <stamp>", then "Meeting <stamp> (2)", "(3)", …
QString baseName(const QString& stamp, int attempt) {
    QString base = QStringLiteral("Meeting ") + stamp;
    if (attempt > 1) base += QStringLiteral(" (%1)").arg(attempt);
    return base;
}

QString screenshotName(const QString& base, int n) {
    return base + QStringLiteral(" screenshot %1.jpg").arg(n);
}

// Works on its own copy, so the caller's order is untouched. The sort is stable: screenshots with
// equal offsets keep their given order, and with it their numbers.
std::vector<MeetingNoteWriter::Screenshot> sortedByOffset(std::vector<MeetingNoteWriter::Screenshot> shots) {
    std::stable_sort(shots.begin(), shots.end(),
                     [](const auto& a, const auto& b) { return a.offsetSec < b.offsetSec; });
    return shots;
}

bool makeFolder(const QString& folder) {
    return QDir().mkpath(folder);
}

// A base whose screenshot names 1…count are all free in `folder`.
std::optional<QString> freeScreenshotBase(const QDir& dir, const QString& stamp, int count) {
    // One taken name rejects the whole base: with count 3, an existing "screenshot 2.jpg" moves
    // all three to the next suffix, so a set never mixes with files of an older one.
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QString base = baseName(stamp, attempt);
        bool free = true;
        for (int n = 1; n <= count && free; ++n) free = !QFileInfo::exists(dir.filePath(screenshotName(base, n)));
        if (free) return base;
    }
    return std::nullopt;
}

// Screenshot lines of every not yet written screenshot up to `limit` (all when absent).
void appendScreenshots(QString& out, const std::vector<std::pair<double, QString>>& embedded, std::size_t& next,
                       std::optional<double> limit) {
    // `next` carries over between calls, so each screenshot is written once, provided `embedded`
    // is in offset order. With offsets 5, 12 and 30 and segments starting at 0 and 12, the first
    // call writes nothing, the second writes 5 and 12, and the last one, without a limit, writes
    // 30.
    while (next < embedded.size() && (!limit || embedded[next].first <= *limit)) {
        // The angle brackets around the file name are needed because it contains spaces, which
        // would otherwise end the link target.
        out += QStringLiteral("![Screenshot at ") + MeetingNoteWriter::timestamp(embedded[next].first) +
               QStringLiteral("](<") + embedded[next].second + QStringLiteral(">)\n\n");
        ++next;
    }
}

// The system's own words at the end of a file error ("Cannot open … for output:
// Permission denied" gives "Permission denied").
QString systemReason(const QString& errorString) {
    const qsizetype colon = errorString.lastIndexOf(QStringLiteral(": "));
    return colon < 0 ? errorString : errorString.mid(colon + 2);
}

// Copies `source` into the new file `target` (never replacing one). On failure
// the partial copy is removed and `why` holds the system's reason (a full disk
// says so, where QFile::copy gives none).
bool copyToNewFile(const QString& source, const QString& target, QString* why) {
    // The source is opened first, so an unreadable one leaves no empty target behind.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = systemReason(in.errorString());
        return false;
    }
    QFile out(target);
    // NewOnly makes the open fail when the name exists, so `failed` below only runs once this call
    // has created the target. Unbuffered fits the direct writes to the descriptor, which bypass
    // QFile.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *why = systemReason(out.errorString());
        return false;
    }
    const auto failed = [&](const QString& reason) {
        *why = reason;
        out.close();
        QFile::remove(target);
        return false;
    };
    // Written straight to the descriptor: a short write is followed by the one
    // that fails with the system's reason.
    const int fd = out.handle();
    while (!in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        // An empty block alone is no failure; the error state tells a read error from the end of
        // the file.
        if (block.isEmpty() && in.error() != QFileDevice::NoError) return failed(systemReason(in.errorString()));
        const char* data = block.constData();
        qsizetype left = block.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
            // An interrupted call has written nothing, so the same bytes are tried again. After a
            // short write the pointer and the rest move on: if 1000000 of 1048576 bytes are taken,
            // the next round offers the remaining 48576.
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));
            data += written;
            left -= written;
        }
    }
    // Some write errors only surface when the data is forced to the device, so the copy counts as
    // made only after this. EINVAL means that the file does not support syncing and is not treated
    // as a failure.
    if (::fsync(fd) != 0 && errno != EINVAL) return failed(QString::fromLocal8Bit(std::strerror(errno)));
    out.close();
    return true;
}

// Characters that can open a block or a table when they begin a line, such as '#' or '-'.
// escapeMarkdown() asks this only for the first visible character, so a hyphen inside a sentence
// stays as it is.
bool isLineStartMarker(QChar c) {
    static const QString markers = QStringLiteral("#-+=>*_`~|:");
    return markers.contains(c);
}

// The part of a time format that writes seconds: 's' or 'ss' outside quotes, with
// the separator before it and a fraction ('.zzz') after it.
QString withoutSeconds(const QString& format) {
    // "h:mm:ss AP" becomes "h:mm AP": at the first 's' the run of 's' is skipped, the ':' already
    // copied is chopped off, and the rest follows unchanged. "HH:mm:ss.zzz" becomes "HH:mm", and a
    // format without seconds comes back as it was.
    QString out;
    // Quoted text is literal, so an 's' in it is kept. A doubled quote, which stands for a literal
    // quote, flips this twice and leaves the state right.
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (quoted || c != QLatin1Char('s')) {
            out += c;
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('s')) ++i;
        // A fraction of a second goes with the seconds.
        if (i + 2 < format.size() && (format.at(i + 1) == QLatin1Char('.') || format.at(i + 1) == QLatin1Char(',')) &&
            format.at(i + 2) == QLatin1Char('z'))
            ++i;
        while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('z')) ++i;
        // The separator before the seconds (":", ".", …), never a letter or a quote.
        while (!out.isEmpty() && !out.back().isLetter() && out.back() != QLatin1Char('\'') &&
               !out.back().isSpace())
            out.chop(1);
    }
    return out;
}

}  // namespace

QString MeetingNoteWriter::shortTime(const QTime& time, const QLocale& locale) {
    return locale.toString(time, withoutSeconds(locale.timeFormat(QLocale::ShortFormat)));
}

std::optional<QString> MeetingNoteWriter::languageCode(const QString& code) {
    // The pattern must match the whole string, so an empty code, a 17th character or one space
    // rejects it all instead of being trimmed.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,16}")));
    if (!form.match(code).hasMatch()) return std::nullopt;
    return code;
}

bool MeetingNoteWriter::isScreenshotOfNote(const QString& fileName, const QString& notePath) {
    // completeBaseName() cuts at the last dot only. The stamp has a dot of its own, so "Meeting
    // 2030-01-02 09.30.md" must give "Meeting 2030-01-02 09.30" and not stop at "09".
    const QString prefix = QFileInfo(notePath).completeBaseName() + QStringLiteral(" screenshot ");
    const QString suffix = QStringLiteral(".jpg");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix)) return false;
    // The prefix ends in a space and the suffix contains none, so the two cannot overlap and the
    // length is never negative.
    const QStringView number = QStringView(fileName).mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    // screenshotName() numbers from 1 without padding, so "0" and "03" are not names it gives.
    if (number.isEmpty() || number.front() == QLatin1Char('0')) return false;
    return std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Only as fine as a minute: two meetings begun in the same minute get the same stamp and are told
// apart by the suffix from baseName(). The dot keeps a colon, which some file systems refuse, out
// of the name.
QString MeetingNoteWriter::fileStamp(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm"));
}

QString MeetingNoteWriter::timestamp(double seconds) {
    // Out-of-range times (not finite, beyond a 64-bit count) are written as zero.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e18) return QStringLiteral("0:00");
    // Rounding comes before the split into fields, so the seconds never show 60: 59.5 gives "1:00"
    // and 3599.6 gives "1:00:00". A value such as -0.4 rounds to 0 and loses its sign.
    const long long rounded = std::llround(seconds);
    const QString sign = rounded < 0 ? QStringLiteral("-") : QString();
    // The magnitude is formed in unsigned arithmetic, where negation cannot overflow; -75 gives 75
    // and prints as "-1:15".
    const unsigned long long total = rounded < 0 ? 0ULL - static_cast<unsigned long long>(rounded)
                                                 : static_cast<unsigned long long>(rounded);
    const unsigned long long s = total % 60;
    if (total < 3600) return sign + QStringLiteral("%1:%2").arg(total / 60).arg(s, 2, 10, QLatin1Char('0'));
    const unsigned long long m = (total / 60) % 60;
    return sign + QStringLiteral("%1:%2:%3")
                      .arg(total / 3600)
                      .arg(m, 2, 10, QLatin1Char('0'))
                      .arg(s, 2, 10, QLatin1Char('0'));
}

QString MeetingNoteWriter::escapeMarkdown(const QString& text) {
    // One paragraph: line breaks become spaces, so no line can start a block.
    QString flat = text;
    // Done before the single characters, so that a "\r\n" pair leaves one space and not two.
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar c : {QChar(u'\r'), QChar(u'\n'), QChar(0x2028), QChar(0x2029), QChar(u'\v'), QChar(u'\f')})
        flat.replace(c, QLatin1Char(' '));

    // Entity references ("&amp;") would render as another character.
    static const QRegularExpression entity(QStringLiteral("&(?=#?[A-Za-z0-9]+;)"));
    // The backslash belongs to the set because one already in the text would otherwise pair with
    // an added one and cancel the escape.
    static const QString inlineActive = QStringLiteral("\\`*_[]<>~");

    QString out;
    out.reserve(flat.size() + flat.size() / 8);
    // Where the paragraph's first visible character stands.
    int first = 0;
    while (first < flat.size() && flat.at(first) == QLatin1Char(' ')) ++first;
    // "12." or "3)" at the start would begin an ordered list.
    int digitsEnd = first;
    while (digitsEnd < flat.size() && flat.at(digitsEnd).isDigit() && flat.at(digitsEnd).unicode() < 128) ++digitsEnd;
    // Only the punctuation is escaped, as a backslash before a digit would show up: "12. May"
    // becomes "12\. May", while "12 May" has no marker and gives -1.
    const int listMarker = (digitsEnd > first && digitsEnd < flat.size() &&
                            (flat.at(digitsEnd) == QLatin1Char('.') || flat.at(digitsEnd) == QLatin1Char(')')))
                               ? digitsEnd
                               : -1;
    // Matched on `flat`, the string the loop below walks, so the positions agree. "&lt;" is
    // escaped, while the '&' of "R&D" is followed by no reference and stays.
    auto entityIt = entity.globalMatch(flat);
    QList<int> entityStarts;
    while (entityIt.hasNext()) entityStarts.append(static_cast<int>(entityIt.next().capturedStart()));

    for (int i = 0; i < flat.size(); ++i) {
        const QChar c = flat.at(i);
        // The line start rule applies at `first` only: "# a *b*" becomes "\# a \*b\*", and a later
        // '#' is left alone. In empty or blank text `first` equals the size, so no position
        // matches it.
        const bool escape = inlineActive.contains(c) || (i == first && isLineStartMarker(c)) || i == listMarker ||
                            (c == QLatin1Char('&') && entityStarts.contains(i));
        if (escape) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QByteArray MeetingNoteWriter::noteText(const Transcript& segments, int durationSec, const QString& languageCode,
                                       int creditsCharged, const QDateTime& startedAt,
                                       const std::vector<std::pair<double, QString>>& embedded) {
    const QLocale locale;
    const QDateTime local = startedAt.toLocalTime();
    QString out = QStringLiteral("# Meeting Notes \u2014 ") + locale.toString(local.date(), QLocale::LongFormat) +
                  QLatin1Char(' ') + shortTime(local.time(), locale) + QStringLiteral("\n\n");
    // Whole minutes, rounded down but at least 1: 59 and 119 seconds both give 1, and 120 gives 2.
    const int minutes = durationSec < 60 ? 1 : durationSec / 60;
    out += QStringLiteral("_Duration: %1 min").arg(minutes);
    // The code comes from a reply: anything but a plain code is left out, so that it
    // can never add a link or an image to the note.
    if (const auto code = MeetingNoteWriter::languageCode(languageCode))
        out += QStringLiteral(" \u00B7 Language: ") + *code;
    if (creditsCharged > 0) out += QStringLiteral(" \u00B7 %1 credits").arg(creditsCharged);
    out += QStringLiteral(" \u00B7 Transcribed by Tavi Zorvik_\n\n");
    out += QStringLiteral("---\n\n");
    std::size_t next = 0;
    for (const TranscriptSegment& segment : segments) {
        // A screenshot taken at or before the start of a segment stands above it.
        appendScreenshots(out, embedded, next, segment.start);
        // Speaker and text form one paragraph split by a line break, so the text begins a line of
        // its own; this is why its first character needs the line start rule of escapeMarkdown().
        out += QStringLiteral("**") + escapeMarkdown(segment.speaker) + QStringLiteral("** _[") +
               timestamp(segment.start) + QStringLiteral("]_\n") + escapeMarkdown(segment.text) +
               QStringLiteral("\n\n");
    }
    // Writes what was taken after the last segment began, or every screenshot when there are no
    // segments.
    appendScreenshots(out, embedded, next, std::nullopt);
    return out.toUtf8();
}

QString MeetingNoteWriter::saveMarkdown(const Transcript& segments, int durationSec, const QString& languageCode,
                                        int creditsCharged, const QDateTime& startedAt,
                                        const std::vector<Screenshot>& screenshots, const QString& folder) {
    if (!makeFolder(folder)) throw NoteFileError("Could not create the notes folder " + folder.toStdString());
    const QDir dir(folder);
    const std::vector<Screenshot> sorted = sortedByOffset(screenshots);
    const QString stamp = fileStamp(startedAt);

    // Reserve the note's name: a name whose note and screenshots are all free,
    // created exclusively so that no other writer takes it meanwhile.
    QString base;
    QString notePath;
    for (int attempt = 1; attempt <= kMaxNameAttempts && notePath.isEmpty(); ++attempt) {
        const QString candidate = baseName(stamp, attempt);
        const QString path = dir.filePath(candidate + QStringLiteral(".md"));
        // exists() follows links and is false for one whose target is gone, so the link itself is
        // tested as well.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) continue;
        bool free = true;
        for (std::size_t n = 1; n <= sorted.size() && free; ++n)
            free = !QFileInfo::exists(dir.filePath(screenshotName(candidate, static_cast<int>(n))));
        if (!free) continue;
        QFile reserve(path);
        // The exclusive create settles a race with another writer. If it fails and the file now
        // exists, the name was just taken and the next one is tried; if there is still no file,
        // the cause lies elsewhere, such as missing permission, and other names would not help.
        if (reserve.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            reserve.close();
            base = candidate;
            notePath = path;
        } else if (!QFileInfo::exists(path)) {
            throw NoteFileError("Could not write the note " + path.toStdString() + ": " +
                                reserve.errorString().toStdString());
        }
    }
    if (notePath.isEmpty()) throw NoteFileError("Could not find a free name for the note in " + folder.toStdString());

    std::vector<std::pair<double, QString>> embedded;
    int n = 0;
    for (const Screenshot& shot : sorted) {
        ++n;  // a failed copy leaves its number unused
        const QString name = screenshotName(base, n);
        // QFile::copy() refuses to overwrite. Only a screenshot that was copied gets a line in the
        // note.
        if (QFile::copy(shot.filePath, dir.filePath(name))) embedded.emplace_back(shot.offsetSec, name);
    }

    // The text goes to a temporary file that commit() renames over the reserved empty note, so the
    // name stays taken throughout and a half written note never appears under it.
    QSaveFile file(notePath);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(noteText(segments, durationSec, languageCode, creditsCharged, startedAt, embedded)) < 0 ||
        !file.commit()) {
        const std::string reason = file.errorString().toStdString();
        // Removes the reserved note, so that a failure leaves no blank one behind.
        QFile::remove(notePath);
        throw NoteFileError("Could not write the note " + notePath.toStdString() + ": " + reason);
    }
    return notePath;
}

std::optional<QString> MeetingNoteWriter::preserveAudio(const QString& audioPath, const QString& folder,
                                                        Clock& clock) {
    return preserveAudio(audioPath, folder, clock.now(), nullptr);
}

std::optional<QString> MeetingNoteWriter::preserveAudio(const QString& audioPath, const QString& folder,
                                                        const QDateTime& namedAt, QString* reason) {
    const auto fail = [reason](const QString& why) -> std::optional<QString> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    // The result is not tested: without the folder the copy below fails and supplies the reason.
    makeFolder(folder);
    if (!QFileInfo(audioPath).isFile()) return fail(QStringLiteral("the recording's audio file is missing"));
    const QDir dir(folder);
    const QString stamp = fileStamp(namedAt);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QString target = dir.filePath(baseName(stamp, attempt) + QStringLiteral(" (audio).m4a"));
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
        QString why;
        if (copyToNewFile(audioPath, target, &why)) return target;
        // copyToNewFile() removes its partial copy, so a target that exists now belongs to another
        // writer and the next name is tried. Otherwise the failure would repeat under any name,
        // and its reason is returned.
        if (!QFileInfo::exists(target)) return fail(why);
    }
    return fail(QStringLiteral("every name for the copy is taken"));
}

int MeetingNoteWriter::preserveScreenshots(const std::vector<Screenshot>& screenshots, const QString& folder,
                                           Clock& clock) {
    return preserveScreenshots(screenshots, folder, clock.now());
}

int MeetingNoteWriter::preserveScreenshots(const std::vector<Screenshot>& screenshots, const QString& folder,
                                           const QDateTime& namedAt) {
    makeFolder(folder);
    if (screenshots.empty()) return 0;
    const QDir dir(folder);
    // The whole set needs one free base before the first copy. The names are not reserved: one
    // taken in the meantime makes only that copy fail, and it is not counted.
    const auto base = freeScreenshotBase(dir, fileStamp(namedAt), static_cast<int>(screenshots.size()));
    if (!base) return 0;
    int copied = 0;
    int n = 0;
    for (const Screenshot& shot : sortedByOffset(screenshots)) {
        ++n;
        if (QFile::copy(shot.filePath, dir.filePath(screenshotName(*base, n)))) ++copied;
    }
    return copied;
}

}  // namespace tz
