/*
 * Gathers a short excerpt of the text around the focused field, trying the window's own text first
 * and text recognition second. read() awaits a source, passes its lines through select() and
 * returns the first excerpt that is good enough, tagged with its source. select() filters the
 * lines, ranks them by nearness, spends a character budget and then restores reading order, so
 * that near text is preferred when there is too much.
 */
#include "autocomplete/ScreenContext.h"

#include "autocomplete/AutocompleteCharacters.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace tz {

QString LocalWritingScreenContext::sourceName(Source source) {
    switch (source) {
    case Source::WindowText:
        return QStringLiteral("window text");
    case Source::TextRecognition:
        return QStringLiteral("text recognition");
    case Source::None:
        return QStringLiteral("nothing");
    }
    return {};
}

// Compares against sourceName() itself, so the two directions cannot disagree; an unknown name
// gives nullopt.
std::optional<LocalWritingScreenContext::Source> LocalWritingScreenContext::sourceFromName(const QString& name) {
    for (Source s : {Source::WindowText, Source::TextRecognition, Source::None}) {
        if (sourceName(s) == name) return s;
    }
    return std::nullopt;
}

namespace {

// Trimmed of whitespace and line breaks at both ends (the White_Space property).
QString trimmed(const QString& text) {
    QStringList chars = AutocompleteCharacters::split(text);
    qsizetype from = 0;
    qsizetype to = chars.size();
    while (from < to && AutocompleteCharacters::isSpace(chars[from])) ++from;
    while (to > from && AutocompleteCharacters::isSpace(chars[to - 1])) --to;
    return chars.mid(from, to - from).join(QString());
}

qsizetype characterCount(const QString& text) { return AutocompleteCharacters::split(text).size(); }

bool intersects(const QRectF& a, const QRectF& b) {
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

}  // namespace

namespace LocalWritingContextSelection {


QString select(const QList<AutocompleteScreenText::Line>& lines, const std::optional<QRectF>& field, int limit) {
    struct Candidate {
        AutocompleteScreenText::Line line;
        QString trimmed;
        double distance = 0;
        bool above = false;
    };
    QList<Candidate> kept;
    QSet<QString> seen;
    for (const auto& line : lines) {
        const QString t = trimmed(line.text);
        if (characterCount(t) < 2) continue;
        // The negated form also rejects a NaN size.
        if (!(line.frame.width() > 0) || !(line.frame.height() > 0)) continue;
        if (field) {
            if (intersects(line.frame, field->adjusted(-2, -2, 2, 2))) continue;
            const double bandLeft = field->left() - 80;
            const double bandRight = field->right() + 80;
            if (!(line.frame.right() > bandLeft && bandRight > line.frame.left())) continue;
        }
        // Checked after the position filters, so a copy over the field does not suppress the same
        // text elsewhere.
        if (seen.contains(t)) continue;
        seen.insert(t);
        Candidate c{line, t, 0, false};
        if (field) {
            c.above = line.frame.bottom() <= field->top() + 2;
            // A line beside the field counts as below with a negative distance, and so ranks ahead
            // of the lines beneath: for a field from 100 to 120 and a line top of 102, the
            // distance is -18.
            c.distance = c.above ? field->top() - line.frame.bottom() : line.frame.top() - field->bottom();
        } else {
            c.distance = line.frame.top();
        }
        kept << c;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.above != b.above) return a.above;
        return a.distance < b.distance;
    });
    qsizetype total = 0;
    QList<Candidate> taken;
    for (const auto& c : std::as_const(kept)) {
        // The untrimmed length is charged, plus one for the line feed, so the joined result stays
        // within the limit.
        const qsizetype cost = characterCount(c.line.text) + 1;
        // Skips rather than stops: with 1,190 of 1,200 spent, a 10-character line costs 11 and is
        // passed over, but a farther 9-character one still fits.
        if (total + cost > limit) continue;
        total += cost;
        taken << c;
    }
    std::stable_sort(taken.begin(), taken.end(), [](const Candidate& a, const Candidate& b) {
        if (std::abs(a.line.frame.top() - b.line.frame.top()) < 4) return a.line.frame.left() < b.line.frame.left();
        return a.line.frame.top() < b.line.frame.top();
    });
    QStringList out;
    for (const auto& c : std::as_const(taken)) out << c.trimmed;
    return out.join(QLatin1Char('\n'));
}

}  // namespace LocalWritingContextSelection

namespace ScreenContext {

// The parameters are taken by value because the coroutine uses them after it suspends; references
// could dangle by then.
QCoro::Task<LocalWritingScreenContext> read(Sources sources, qint64 pid, platform::TextElement field,
                                            std::optional<QRectF> fieldFrame, std::optional<QRectF> windowFrame) {
    Lines lines;
    if (sources.windowLines) lines = co_await sources.windowLines(pid, field);
    QString text = LocalWritingContextSelection::select(lines, fieldFrame, kLimit);
    if (characterCount(text) > 39) co_return LocalWritingScreenContext{text, LocalWritingScreenContext::Source::WindowText};
    Lines recognized;
    if (windowFrame && sources.recognizedLines) recognized = co_await sources.recognizedLines(pid, *windowFrame);
    // A window text of 39 characters or fewer is discarded here, even when recognition then finds
    // nothing.
    text = LocalWritingContextSelection::select(recognized, fieldFrame, kLimit);
    if (!text.isEmpty()) co_return LocalWritingScreenContext{text, LocalWritingScreenContext::Source::TextRecognition};
    co_return LocalWritingScreenContext{};
}

}  // namespace ScreenContext

}  // namespace tz
