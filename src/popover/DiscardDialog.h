#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace tz::popover {

// "Discard this recording?": a confirmation drawn over the tray window (a
// separate dialog window would close the tray's popup). The destructive
// action runs `onDiscard`; "Keep Recording" only closes it.
class DiscardDialog final : public QWidget {
    Q_OBJECT
public:
    explicit DiscardDialog(QWidget* parent);

    // Covers the parent and takes the keyboard focus.
    void present();
    void dismiss();

    std::function<void()> onDiscard;

    QPushButton* discardButton() const { return discard_; }
    QPushButton* keepButton() const { return keep_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* card_;
    QPushButton* discard_;
    QPushButton* keep_;
};

}  // namespace tz::popover
