#pragma once

#include <QWindow>

namespace tz::platform {

// Asks the window manager to show a window on every workspace. Call before the
// window is first shown; does nothing outside X11.
void keepOnAllWorkspaces(WId window);

}  // namespace tz::platform
