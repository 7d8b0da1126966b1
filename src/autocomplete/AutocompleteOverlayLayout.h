#pragma once

#include "autocomplete/AutocompleteFieldSnapshot.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>
#include <variant>

namespace tz {

// Where the ghost text goes for one suggestion (screen coordinates, y down).
namespace AutocompleteOverlayLayout {

// Right after the caret, on the caret's line: the panel covers the caret line
// from the caret's left edge.
struct Inline {
    double x = 0;
    double y = 0;
    double height = 0;
    bool operator==(const Inline&) const = default;
};
// A small card: its left x and top y.
struct Card {
    double x = 0;
    double y = 0;
    bool operator==(const Card&) const = default;
};
using Placement = std::variant<Inline, Card>;

// Inline when the text ends no more than 4 points past the field's right edge
// (always without a field), else a card 4 points below the caret line; without
// a caret, a card 4 points below a field that has a size; nothing otherwise.
std::optional<Placement> layout(const std::optional<QRectF>& caret, const std::optional<QRectF>& field,
                                double textWidth);

// The point size of the ghost text when the field reported no font: 13 without
// a caret, else 0.78 × the caret's height, rounded, within 10…28.
double fallbackFontSize(const std::optional<QRectF>& caret);

// How the field described its font and caret, for the inline baseline.
struct BaselineInputs {
    bool characterBox = false;      // the caret is the box of the character before it
    bool fontIsReported = false;    // the field named its font, and a font of that name exists here
    bool fontNameReported = false;  // the field named its font or at least its family
};

// The inline text's baseline in points below the top of the caret line of
// `height`: for a character box with the field's own font, the font's ascent
// below the line's top (a point lower below 18 points), on whole device
// pixels; otherwise the text centred on the line above its descent, a point
// higher for a character box when the field named no font at all.
double inlineBaseline(double height, const QFont& font, BaselineInputs inputs, double devicePixelRatio);

}  // namespace AutocompleteOverlayLayout

// The ghost-text panel as the manager drives it (main thread). The one
// implementation is a window of the views library; tests use a recording double.
class AutocompleteOverlayPanel {
public:
    virtual ~AutocompleteOverlayPanel() = default;
    // Shows `text` at the caret (inline or as a card); false, with the panel
    // hidden, when there is no place for it.
    virtual bool show(const QString& text, const std::optional<QRectF>& caret, const std::optional<QRectF>& field,
                      const std::optional<AutocompleteFieldFont>& font, bool caretIsCharacterBox) = 0;
    // Moves inline ghost text past `typed` characters it predicted; false, with
    // the panel hidden, when it cannot (a card, or text that does not match).
    virtual bool advance(const QString& typed) = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // The last successful show placed the text inline, not in a card.
    virtual bool shownInline() const = 0;
    // The focused application's WM_CLASS ("app" when none), set before each show.
    virtual void setDebugAppName(const QString& name) = 0;
};

}  // namespace tz
