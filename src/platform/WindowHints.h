#pragma once

#include <QWindow>

#include <optional>

namespace tz::platform {

// Asks the window manager to show a window on every workspace. Call before the
// window is first shown; does nothing outside X11.
void keepOnAllWorkspaces(WId window);

// The window the window manager reports as active (the root window's
// _NET_ACTIVE_WINDOW); nothing outside X11 or when none is active.
std::optional<WId> activeWindow();

// Asks the window manager to activate `window` (of any application) and give
// it the keyboard; does nothing outside X11.
void activateWindow(WId window);

}  // namespace tz::platform
