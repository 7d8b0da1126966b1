/*
 * Turns press, move and release into a selection rectangle and derives the card place, cursor and
 * label from it. A press only records its point; the first move that is long enough and active
 * decides whether the drag adjusts the placed selection or draws a new one, and release settles
 * the mode and clears the drag state. All coordinates are view units except the pixel counts in
 * the size label.
 */
#include "coach/capture/CaptureSelectionModel.h"

#include <algorithm>
#include <cmath>

namespace tz {

CaptureSelectionModel::CaptureSelectionModel(QSizeF viewSize) : viewSize_(viewSize) {}

bool CaptureSelectionModel::hasSelection() const {
    return !selection_.isNull() && selection_.width() > 0 && selection_.height() > 0;
}

// An existing selection survives a plain click, since nothing visible changes until a drag starts.
bool CaptureSelectionModel::press(QPointF at) {
    pressAt_ = at;
    dragging_ = false;
    return false;
}

bool CaptureSelectionModel::move(QPointF to, bool active) {
    if (!pressAt_) return false;
    const QPointF start = *pressAt_;
    const QPointF translation = to - start;
    if (!dragging_) {
        // A move of (1, 1) is about 1.41 long and is ignored; (2, 0) starts the drag. Once
        // started, returning close to the press point does not undo it.
        if (std::hypot(translation.x(), translation.y()) < kDragMinimum) return false;
        dragging_ = true;
    }
    if (!active) return false;

    // Decided once per drag, and from the press point, because the pointer may already have left
    // the handle it pressed.
    if (!dragAnchor_ && !dragInitialSelection_) {
        std::optional<SelectionGeometry::Handle> hit;
        if (mode_ == Mode::Placed) hit = SelectionGeometry::handle(start, selection_, kHitRadius);
        if (hit) {
            activeHandle_ = hit;
            dragInitialSelection_ = selection_;
        } else {
            dragAnchor_ = start;
            mode_ = Mode::Drawing;
        }
    }
    if (activeHandle_ && dragInitialSelection_) {
        // The whole translation is applied to the rectangle saved at the start, so moves do not
        // add up on each other.
        selection_ = SelectionGeometry::apply(*activeHandle_, translation, *dragInitialSelection_, bounds());
    } else if (dragAnchor_) {
        const QPointF a = *dragAnchor_;
        selection_ = QRectF(std::min(a.x(), to.x()), std::min(a.y(), to.y()), std::abs(to.x() - a.x()),
                            std::abs(to.y() - a.y()));
    }
    return true;
}

bool CaptureSelectionModel::release() {
    const bool wasDragging = dragging_;
    pressAt_.reset();
    dragging_ = false;
    dragAnchor_.reset();
    dragInitialSelection_.reset();
    activeHandle_.reset();
    // Adjusting a placed selection leaves the mode Placed, so only a newly drawn one is checked
    // for size.
    if (!wasDragging || mode_ != Mode::Drawing) return false;
    if (selection_.width() >= SelectionGeometry::kMinimumPixelSelection &&
        selection_.height() >= SelectionGeometry::kMinimumPixelSelection) {
        mode_ = Mode::Placed;
        commentFocused_ = true;
    } else {
        selection_ = QRectF();
        mode_ = Mode::Empty;
    }
    return true;
}

void CaptureSelectionModel::enterTextOnly() {
    selection_ = QRectF();
    mode_ = Mode::Empty;
    pressAt_.reset();
    dragging_ = false;
    dragAnchor_.reset();
    dragInitialSelection_.reset();
    activeHandle_.reset();
    commentFocused_ = true;
}

QPointF CaptureSelectionModel::cardOrigin(bool textOnly) const {
    const QRectF b = bounds();
    const double W = kCardWidth, H = kCardHeight, M = kCardMargin;
    if (!textOnly && hasSelection()) {
        const QRectF& s = selection_;
        double x = s.center().x() - W / 2;
        x = std::max(x, b.left() + M);
        double y = s.bottom() + M;
        // With a view 1080 high and a selection from 300 to 900, the card would start at 912 and
        // end at 1122, past 1068, so it goes above, at 300 - 12 - 210 = 78. The clamps below
        // handle a selection that leaves no room on either side.
        if (y + H > b.bottom() - M) y = s.top() - M - H;
        x = std::min(b.right() - W - M, x);
        y = std::max(y, b.top() + M);
        y = std::min(b.bottom() - H - M, y);
        return {x, y};
    }
    return {(b.width() - W) * 0.5, 0.3 * b.height()};
}

CaptureSelectionModel::Cursor CaptureSelectionModel::cursorAt(QPointF p, bool selecting, bool textOnly) const {
    if (!selecting) return Cursor::Arrow;
    const bool inCard = cardVisible(textOnly) && QRectF(cardOrigin(textOnly), QSizeF(kCardWidth, kCardHeight))
                                                     .contains(p);
    const bool onHandle =
        hasSelection() && mode_ == Mode::Placed && SelectionGeometry::handle(p, selection_, kHitRadius).has_value();
    if (inCard || textOnly) return Cursor::Arrow;
    return onHandle ? Cursor::OpenHand : Cursor::Crosshair;
}

std::optional<QString> CaptureSelectionModel::sizeLabel(QSize imageSize) const {
    const auto pixels = SelectionGeometry::pixelRect(selection_, viewSize_, imageSize);
    if (!pixels) return std::nullopt;
    return QStringLiteral("%1 × %2 px").arg(pixels->width()).arg(pixels->height());
}

QPointF CaptureSelectionModel::sizeLabelOrigin() const {
    // The label sits 24 above the selection, but near the top edge it stops at 4 and overlaps the
    // selection instead.
    return {selection_.left(), std::max(4.0, selection_.top() - 24.0)};
}

std::optional<QRectF> CaptureSelectionModel::sendRect(bool textOnly) const {
    if (!textOnly && mode_ == Mode::Placed && hasSelection()) return selection_;
    return std::nullopt;
}

}  // namespace tz
