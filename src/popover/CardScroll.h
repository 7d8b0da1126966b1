#pragma once

#include <QPointer>
#include <QScrollArea>

namespace tz::popover {

// The tray window's cards in a vertical scroll area that asks for their whole
// natural height (at the width it gives them) and can be made as short as a
// few lines: the window shows all of them when the screen has room, and
// scrolls them when it has not. A widget that takes the keyboard focus by Tab,
// or that `reveal` names, is scrolled into view.
class CardScroll final : public QScrollArea {
public:
    explicit CardScroll(QWidget* cards, QWidget* parent = nullptr);

    // Scrolls `widget` (inside the cards) into view, and again each time the
    // cards or the window change size while it grows in, until the user
    // scrolls by hand or the widget is hidden.
    void reveal(QWidget* widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kMinimumHeight = 120;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void keepRevealed();

    QPointer<QWidget> revealed_;
};

}  // namespace tz::popover
