/*
 * Computes the position, fallback size and baseline of ghost text from the arguments alone, with
 * no shared state and no required order of calls.
 */
#include "autocomplete/AutocompleteOverlayLayout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tz::AutocompleteOverlayLayout {

std::optional<Placement> layout(const std::optional<QRectF>& caret, const std::optional<QRectF>& field,
                                double textWidth) {
    if (!caret) {
        if (field && field->width() > 0 && field->height() > 0) return Card{field->left(), field->bottom() + 4};
        return std::nullopt;
    }
    const Inline atCaret{caret->left(), caret->top(), caret->height()};
    if (!field) return atCaret;
    if (caret->left() + textWidth <= field->right() + 4) return atCaret;
    // Moves the card left until the text and a margin of 24 fit, but never past the field's left
    // edge. With a field from 100 to 500, text 200 wide and the caret at 450, x is min(276, 450) =
    // 276.
    const double x = std::max(field->left(), std::min(field->right() - textWidth - 24, caret->left()));
    return Card{x, caret->bottom() + 4};
}

double fallbackFontSize(const std::optional<QRectF>& caret) {
    if (!caret) return 13;
    // A caret 20 high gives 15.6, rounded to 16; one 40 high gives 31, cut to 28.
    return std::clamp(std::round(caret->height() * 0.78), 10.0, 28.0);
}

double inlineBaseline(double height, const QFont& font, BaselineInputs inputs, double devicePixelRatio) {
    const QFontMetricsF metrics(font);
    // Measured from the line's bottom, then turned into a distance from its top.
    double fromBottom = 0;
    if (inputs.characterBox && inputs.fontIsReported) {
        fromBottom = std::max(height - metrics.ascent() - (font.pointSizeF() < 18 ? 1 : 0), 0.0);
        // An unusable ratio counts as 2. At that scale 3.3 becomes round(6.6) / 2 = 3.5.
        const double scale = devicePixelRatio > 0 ? devicePixelRatio : 2;
        fromBottom = std::round(fromBottom * scale) / scale;
    } else {
        fromBottom = std::abs(metrics.descent()) + std::round((height - metrics.height()) / 2);
        if (inputs.characterBox && !inputs.fontNameReported) fromBottom += 1;
    }
    return height - fromBottom;
}

}  // namespace tz::AutocompleteOverlayLayout
