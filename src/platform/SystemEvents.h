#pragma once

#include <functional>

namespace tz::platform {

// Moments after which planned times must be looked at again.
enum class SystemEvent {
    Woke,            // the machine woke from sleep
    ScreenUnlocked,  // the screen lock or screen saver ended
    ClockChanged,    // the wall clock was set (by hand, by time sync, a time zone change)
};

// The desktop's wake, unlock and clock-change notifications.
class SystemEvents {
public:
    virtual ~SystemEvents() = default;

    // Registers a listener, called on the main thread; returns an id for unsubscribe().
    virtual int subscribe(std::function<void(SystemEvent)> listener) = 0;
    virtual void unsubscribe(int id) = 0;
};

}  // namespace tz::platform
