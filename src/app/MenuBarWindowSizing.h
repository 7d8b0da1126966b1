#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace tz::app {

// Keeps a tray window exactly as large as its content: whenever the content's
// preferred size or the window changes, one fit is queued (any number of
// triggers in one pass of the event loop give one fit). The window keeps its
// top-left corner, and stays inside its bounds (by default its screen's free
// area): never taller than they are (the content then scrolls), and moved up
// when it would reach past their bottom.
class MenuBarWindowSizing final : public QObject {
public:
    MenuBarWindowSizing(QWidget* window, QWidget* content);

    // Queues one fit.
    void scheduleFit();
    // Fits now; returns whether the window was resized.
    bool fitWindowToContent();

    // The area the window's frame stays in; empty: its screen's free area.
    void setBounds(const QRect& bounds) { bounds_ = bounds; }
    QRect bounds() const;
    // The size the window takes for its content, within the bounds.
    QSize wantedSize() const;

    // How many times the window was resized.
    int resizes() const { return resizes_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    QRect bounds_;
    bool fitScheduled_ = false;
    int resizes_ = 0;
};

}  // namespace tz::app
