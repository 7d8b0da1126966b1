#pragma once

#include "platform/TextFields.h"

#include <QRectF>
#include <QString>

#include <optional>

namespace tz {

// The font of the text before the caret.
struct AutocompleteFieldFont {
    std::optional<QString> name;
    std::optional<QString> family;
    double size = 0;  // points, 6 to 96
    bool operator==(const AutocompleteFieldFont&) const = default;
};

// One reading of the focused text field of another application, as the
// suggestion cycle uses it. Rectangles are screen coordinates (y down).
struct AutocompleteFieldSnapshot {
    platform::TextElement element;        // the focused text element
    qint64 pid = 0;                       // its application's process
    std::optional<QString> bundleID;      // the window's WM_CLASS class
    QString appName;                      // the application's name, "" when none
    QString windowTitle;                  // the focused window's title, "" when none
    std::optional<QRectF> windowFrame;
    std::optional<QRectF> fieldFrame;
    // 1 wide, at the caret's x, from the top of the line, as tall as the line;
    // none when no plausible position was found.
    std::optional<QRectF> caret;
    std::optional<AutocompleteFieldFont> font;
    bool caretIsCharacterBox = false;     // derived from the box of the character before the caret
    QString textBeforeCaret;
    bool caretAtLineEnd = false;          // only whitespace follows up to the next line break or the end
    bool isEmpty = false;                 // empty, or showing only its placeholder
    // Added to the toolkit's window-relative rectangles to place them on the
    // screen (zero for a toolkit that reports screen coordinates).
    QPointF windowOffset;
};

}  // namespace tz
