/*
 * Renders the live note as Markdown from the transcript lines, with clock times in the user's
 * locale and zone. liveMarkdown builds a header and one paragraph per line, measures both in
 * graphemes and cuts from the front of the body when the cap is passed. Nothing is kept between
 * calls, so each call renders the complete text again.
 */
#include "coach/LiveNoteDocument.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <cmath>

namespace tz::coach::LiveNoteDocument {

namespace {
QString timeText(const QDateTime& at, const QString& pattern) {
    return QLocale().toString(at.toLocalTime(), pattern);
}

// The positions (UTF-16 offsets) where each user-perceived character of `text` starts.
QList<qsizetype> graphemeStarts(const QString& text) {
    QList<qsizetype> starts;
    if (text.isEmpty()) return starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder also reports the end of the text as a boundary; the size check leaves it out, so
    // "ab" gives 0 and 1.
    for (qsizetype at = 0; at != -1 && at < text.size(); at = finder.toNextBoundary()) starts.append(at);
    return starts;
}

qsizetype graphemeCount(const QString& text) {
    return graphemeStarts(text).size();
}
}  // namespace

QString liveTitle(const QDateTime& startedAt) {
    return QStringLiteral("Meeting in progress \u2014 ") + timeText(startedAt, QStringLiteral("MMM d, h:mm Ap"));
}

QString stamp(double startSec) {
    const double truncated = std::trunc(startSec);
    // NaN and infinity are caught before the cast, which would be undefined for them. 3725.9
    // becomes 3725 and reads 1:02:05.
    const std::int64_t s = truncated < 1 || !std::isfinite(truncated) ? 0 : static_cast<std::int64_t>(truncated);
    if (s < 3600) return QString::asprintf("%d:%02d", int(s % 3600 / 60), int(s % 60));
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(s / 3600), int(s % 3600 / 60), int(s % 60));
}

QString minutesLabel(std::int64_t frames) {
    // 960,000 frames are exactly 1 minute; one frame more reads "2 min".
    const auto n = static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) / 16000.0 / 60.0));
    return n < 2 ? QStringLiteral("1 min") : QString::number(n) + QStringLiteral(" min");
}

QString liveMarkdown(const QString& title, const QList<CoachLine>& lines, bool systemAudio, const QDateTime& updatedAt) {
    const QString header = QStringLiteral("# ") + title + QLatin1Char('\n') + QStringLiteral("_Live transcript \u00b7 updated ") +
                           timeText(updatedAt, QStringLiteral("h:mm Ap")) +
                           (systemAudio ? QString() : QStringLiteral(" \u00b7 mic only")) +
                           QStringLiteral(" \u00b7 recorded by Tavi Zorvik_\n\n---\n\n");
    QString body;
    for (const CoachLine& line : lines)
        body += QStringLiteral("_[") + stamp(line.startSec) + QStringLiteral("]_ ") + line.text + QStringLiteral("\n\n");

    const qsizetype headerCount = graphemeCount(header);
    const QList<qsizetype> starts = graphemeStarts(body);
    if (headerCount + starts.size() <= kMaxCharacters) return header + body;
    const QString marker = QString::fromUtf16(kTruncatedMarker);
    const qsizetype keep = kMaxCharacters - headerCount - graphemeCount(marker);
    if (keep <= 0) return header + marker;
    // The body is longer than keep here, so the index is in range. The cut may fall inside a line
    // but not inside a grapheme.
    return header + marker + body.mid(starts[starts.size() - keep]);
}

}  // namespace tz::coach::LiveNoteDocument
