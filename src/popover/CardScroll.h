#pragma once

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

    // Scrolls `widget` (inside the cards) into view once the layout has settled.
    void reveal(QWidget* widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kMinimumHeight = 120;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tz::popover
