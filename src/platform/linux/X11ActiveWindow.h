#pragma once

#include "platform/ActiveWindow.h"

#include <mutex>

typedef struct _XDisplay Display;

namespace tz::platform {

// The window manager's _NET_ACTIVE_WINDOW with its _NET_WM_PID, WM_CLASS and
// title, on a display connection of its own (opened on first use).
class X11ActiveWindow final : public ActiveWindow {
public:
    ~X11ActiveWindow() override;
    std::optional<WindowInfo> current() override;
    bool activate(quint64 id) override;
    QList<WindowInfo> topLevelWindows() override;

private:
    bool open();
    std::mutex mutex_;
    Display* display_ = nullptr;
};

}  // namespace tz::platform
