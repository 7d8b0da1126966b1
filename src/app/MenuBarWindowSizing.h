#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tz::app {

// Keeps a tray window exactly as large as its content: whenever the content's
// preferred size or the window changes, one fit is queued (any number of
// triggers in one pass of the event loop give one fit). The window keeps its
// top-left corner, and is never made taller than its screen's free area.
class MenuBarWindowSizing final : public QObject {
public:
    MenuBarWindowSizing(QWidget* window, QWidget* content);

    // Queues one fit.
    void scheduleFit();
    // Fits now; returns whether the window was resized.
    bool fitWindowToContent();

    // How many times the window was resized.
    int resizes() const { return resizes_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    bool fitScheduled_ = false;
    int resizes_ = 0;
};

}  // namespace tz::app
