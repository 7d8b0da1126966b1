#pragma once

#include "platform/ActiveWindow.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _XDisplay Display;

namespace tz::platform {

// The window manager's _NET_ACTIVE_WINDOW with its _NET_WM_PID, WM_CLASS and
// title, on a display connection of its own (opened on first use).
//
// The active window's details are kept between calls: the window, and the
// windows its frame is made of, report their changes to this connection,
// and only what changed is read again. Each call still reads
// _NET_ACTIVE_WINDOW, and the server sends every event before that answer,
// so a change made before the call is always seen by it. The window is
// watched only while calls come: after a stretch without one it is let go,
// so that its events do not pile up unread.
class X11ActiveWindow final : public ActiveWindow {
public:
    X11ActiveWindow();
    ~X11ActiveWindow() override;
    std::optional<WindowInfo> current() override;
    bool activate(quint64 id) override;
    QList<WindowInfo> topLevelWindows() override;

    static constexpr std::chrono::seconds kLapse{30};

private:
    struct Watched;
    bool open();
    bool watch(unsigned long window);
    void unwatch();
    void takeEvents();
    void letGoWhenUnused();  // the thread below
    std::mutex mutex_;
    Display* display_ = nullptr;
    std::unique_ptr<Watched> watched_;
    std::chrono::steady_clock::time_point lastCall_;
    std::condition_variable watching_;  // a window is watched, or the object goes
    bool stopping_ = false;
    std::thread lapse_;  // lets the window go after kLapse without a call
};

}  // namespace tz::platform
