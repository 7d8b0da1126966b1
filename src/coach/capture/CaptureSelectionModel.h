#pragma once

#include "coach/capture/SelectionGeometry.h"

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tz {

// The selection state of the capture overlay, without widgets: the drag that
// draws, moves or resizes the selection, where the comment card goes, which
// cursor shows, and the pixel-size label. The overlay's view feeds it pointer
// events in its own coordinates and draws what it says.
class CaptureSelectionModel final {
public:
    enum class Mode { Empty, Drawing, Placed };
    enum class Cursor { Arrow, OpenHand, Crosshair };

    static constexpr double kHitRadius = 14.0;
    static constexpr double kDragMinimum = 2.0;  // a press that moves less is no drag
    static constexpr double kCardWidth = 420.0;
    static constexpr double kCardHeight = 210.0;  // assumed for placement; the card is not measured
    static constexpr double kCardMargin = 12.0;

    // `bounds` is the view's rectangle, (0, 0) to its size.
    explicit CaptureSelectionModel(QSizeF viewSize = {});

    void setViewSize(QSizeF size) { viewSize_ = size; }
    QSizeF viewSize() const { return viewSize_; }
    QRectF bounds() const { return {QPointF(0, 0), viewSize_}; }

    Mode mode() const { return mode_; }
    QRectF selection() const { return selection_; }
    bool hasSelection() const;
    bool commentFocused() const { return commentFocused_; }
    void setCommentFocused(bool focused) { commentFocused_ = focused; }

    // Pointer events. Drags act only while `active` (the overlay is selecting
    // and not text-only). Returns whether the selection or mode changed.
    bool press(QPointF at);
    bool move(QPointF to, bool active);
    bool release();

    // Text-only mode turned on: the selection goes and the comment field takes focus.
    void enterTextOnly();

    // The comment card's top-left corner: beside the selection, else centred
    // at 30 % of the height (text-only mode, or no selection).
    QPointF cardOrigin(bool textOnly) const;
    // Whether the card shows at all.
    bool cardVisible(bool textOnly) const { return textOnly || mode_ == Mode::Placed; }
    // Whether the hint shows, and whether it is drawn opaque (it fades while drawing).
    bool hintVisible(bool textOnly) const { return !textOnly && mode_ != Mode::Placed; }
    bool hintOpaque() const { return mode_ != Mode::Drawing; }

    Cursor cursorAt(QPointF point, bool selecting, bool textOnly) const;

    // "1280 × 720 px" for the current selection over an image of `imageSize`
    // pixels, and where its top-left corner goes; nothing when the selection
    // covers no pixel.
    std::optional<QString> sizeLabel(QSize imageSize) const;
    QPointF sizeLabelOrigin() const;

    // What a send carries: the selection when one is placed in image mode.
    std::optional<QRectF> sendRect(bool textOnly) const;

private:
    QSizeF viewSize_;
    Mode mode_ = Mode::Empty;
    QRectF selection_;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
    std::optional<QPointF> dragAnchor_;
    std::optional<QRectF> dragInitialSelection_;
    std::optional<SelectionGeometry::Handle> activeHandle_;
    bool commentFocused_ = false;
};

}  // namespace tz
