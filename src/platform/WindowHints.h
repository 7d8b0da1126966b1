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

// Asks the window manager to leave `window` out of task bars, pagers and
// window switching. Call before the window is first shown; does nothing
// outside X11.
void skipTaskbarAndPager(WId window);

// Takes the keyboard for `window`: an X keyboard grab, so that every key goes
// to this application and no other client can take the keyboard meanwhile.
// False when the window is not viewable yet, another client holds the
// keyboard, or outside X11.
bool grabKeyboard(WId window);
// Gives up the keyboard grab of this application, if it holds one.
void releaseKeyboard();

// Asks the window manager to activate `window` (of any application) and give
// it the keyboard; does nothing outside X11.
void activateWindow(WId window);

}  // namespace tz::platform
