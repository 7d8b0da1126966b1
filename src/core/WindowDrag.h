#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <optional>

class QWidget;

namespace tz {

// Moves a frameless window with the left button pressed wherever `grips`
// accepts the point (window coordinates), over every widget of the window,
// children added later included; the press, moves and release of a drag go
// to no widget. `onMoved` hears the end of a drag that moved the window.
class WindowDrag final : public QObject {
public:
    WindowDrag(QWidget* window, std::function<bool(const QPoint&)> grips, std::function<void()> onMoved);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget* root);

    QWidget* window_;
    std::function<bool(const QPoint&)> grips_;
    std::function<void()> onMoved_;
    std::optional<QPoint> offset_;
    bool moved_ = false;
};

}  // namespace tz
