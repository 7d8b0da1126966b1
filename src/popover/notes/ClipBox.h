#pragma once

#include <QPointer>
#include <QWidget>

namespace tz::popover {

// Holds one widget at its own height, anchored at the top: when the box is
// made shorter (a disclosure growing or shrinking it), the widget is cut off
// at the box's bottom instead of being squeezed, so its rows never overlap.
// The box asks for what the widget asks for.
class ClipBox final : public QWidget {
public:
    explicit ClipBox(QWidget* inner, QWidget* parent = nullptr);

    QWidget* inner() const { return inner_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeInner();

    QPointer<QWidget> inner_;
};

}  // namespace tz::popover
