#include "autocomplete/AutocompleteOverlayLayout.h"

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
    const double x = std::max(field->left(), std::min(field->right() - textWidth - 24, caret->left()));
    return Card{x, caret->bottom() + 4};
}

double fallbackFontSize(const std::optional<QRectF>& caret) {
    if (!caret) return 13;
    return std::clamp(std::round(caret->height() * 0.78), 10.0, 28.0);
}

}  // namespace tz::AutocompleteOverlayLayout
