#pragma once

#include "platform/TextFields.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz {

namespace AutocompleteScreenText {
// One line of text seen in a window (as read, untrimmed), where it stands on screen (y down).
using Line = platform::WindowTextLine;
}  // namespace AutocompleteScreenText

// The text read around the focused field, and where it came from.
struct LocalWritingScreenContext {
    enum class Source { WindowText, TextRecognition, None };
    QString text;
    Source source = Source::None;
    // "window text", "text recognition", "nothing".
    static QString sourceName(Source source);
    static std::optional<Source> sourceFromName(const QString& name);
    bool operator==(const LocalWritingScreenContext&) const = default;
};

namespace LocalWritingContextSelection {
// The lines nearest the field (above it first, nearest first; then below it),
// at most `limit` characters with one per line, given back in reading order,
// trimmed and joined by line feeds. Short lines, lines without a size,
// repeated texts, and (with a field) lines over the field or outside its
// horizontal span widened by 80 points are left out. Pure.
QString select(const QList<AutocompleteScreenText::Line>& lines, const std::optional<QRectF>& field, int limit);
}  // namespace LocalWritingContextSelection

namespace ScreenContext {

using Lines = QList<AutocompleteScreenText::Line>;

// Where the lines come from; each never fails (empty when nothing is readable)
// and runs its work off the main thread.
struct Sources {
    // The text-bearing elements of the application's focused window, without the field itself.
    std::function<QCoro::Task<Lines>(qint64 pid, platform::TextElement excluded)> windowLines;
    // Text recognised in an image of the window.
    std::function<QCoro::Task<Lines>(qint64 pid, QRectF windowFrame)> recognizedLines;
};

constexpr int kLimit = 1200;

// The window text near the field when it gives more than 39 characters, else
// the recognised text of the window (when its frame is known), else nothing.
QCoro::Task<LocalWritingScreenContext> read(Sources sources, qint64 pid, platform::TextElement field,
                                            std::optional<QRectF> fieldFrame, std::optional<QRectF> windowFrame);

}  // namespace ScreenContext

}  // namespace tz
