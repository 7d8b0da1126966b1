#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace tz::platform {

// A top-level window of the desktop.
struct WindowInfo {
    quint64 id = 0;
    qint64 pid = 0;            // its process, 0 when the window does not say
    QString windowClass;       // WM_CLASS class part, e.g. "Mousepad"
    QString windowInstance;    // WM_CLASS instance part, e.g. "mousepad"
    QString title;             // "" when none
    QRect frame;               // screen coordinates, without decorations
    QString applicationName;   // the name the desktop shows for its application, e.g. "Mousepad"; "" when unknown
    bool operator==(const WindowInfo&) const = default;
};

// The desktop's focused top-level window (the window manager's active window).
class ActiveWindow {
public:
    virtual ~ActiveWindow() = default;
    // The active window; nothing without a display, without an active window,
    // or when it is gone.
    virtual std::optional<WindowInfo> current() = 0;
    // Asks the window manager to raise and focus `id`; whether the request was
    // sent (the window manager may still refuse).
    virtual bool activate(quint64 id) = 0;
    // The desktop's top-level application windows (the window manager's
    // client list, else the mapped children of the root that name a
    // WM_CLASS); empty without a display.
    virtual QList<WindowInfo> topLevelWindows() { return {}; }
};

}  // namespace tz::platform
