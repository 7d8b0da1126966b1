#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace tz {

// The capture overlay's window: frameless, black, covering one whole screen
// above every other window (also full-screen ones) on every workspace. While
// it is up it takes the keyboard; Escape, wherever this app's focus is, goes
// to the owner's handler and to no widget. When it closes it can give the
// keyboard back to the window that was active before it opened.
class CaptureOverlayWindowController final : public QObject {
    Q_OBJECT
public:
    explicit CaptureOverlayWindowController(QObject* parent = nullptr);
    ~CaptureOverlayWindowController() override;

    // Shows `content` (the controller takes it) full screen on `screen`. An
    // overlay still up is closed first without handing focus away.
    void present(QScreen* screen, QWidget* content, std::function<void()> onEscape);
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
    QPointer<QWidget> window_;
    bool keyMonitor_ = false;
    std::optional<WId> previousWindow_;
    std::function<void()> onEscape_;
};

}  // namespace tz
