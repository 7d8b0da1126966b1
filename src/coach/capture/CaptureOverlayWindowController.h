#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace tz {

// The capture overlay's window: frameless, black, covering one whole screen
// above every other window (also full-screen ones) on every workspace, and
// left out of task bars, pagers and window switching. While it is up it holds
// the keyboard (an X keyboard grab, released whenever it closes); Escape, with
// or without modifiers and wherever this app's focus is, goes to the owner's
// handler and to no widget. A close by the window manager, or Alt+F4 (which
// the grab keeps from the window manager), goes to the owner's close handler.
// When it closes it can give the keyboard back to the window that was active
// before it opened.
class CaptureOverlayWindowController final : public QObject {
    Q_OBJECT
public:
    explicit CaptureOverlayWindowController(QObject* parent = nullptr);
    ~CaptureOverlayWindowController() override;

    // Shows `content` (the controller takes it) full screen on `screen`. An
    // overlay still up is closed first without handing focus away. `onClose`
    // runs when the user closes the window through the window manager and is
    // expected to dismiss it; without one the overlay dismisses itself.
    void present(QScreen* screen, QWidget* content, std::function<void()> onEscape,
                 std::function<void()> onClose = nullptr);
    // Closes the overlay, if any; with `restoreFocus`, activates the window
    // that was active when it opened. Safe when nothing is shown.
    void dismiss(bool restoreFocus);

    // The overlay window while it is shown.
    QWidget* window() const { return window_; }
    // Brings the shown overlay to the front with the keyboard.
    void activate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeKeyboard();
    void closedByUser();

    QPointer<QWidget> window_;
    bool keyMonitor_ = false;
    std::optional<WId> previousWindow_;
    std::function<void()> onEscape_;
    std::function<void()> onClose_;
    bool keyboardGrabbed_ = false;
    // Tries the grab again until it holds: the window is not viewable at
    // once, and another client (the window manager in a key chain) may hold
    // the keyboard for a moment.
    QTimer grabRetry_;
};

}  // namespace tz
