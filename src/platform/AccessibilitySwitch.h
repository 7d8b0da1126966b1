#pragma once

#include <functional>

namespace tz::platform {

// The desktop's accessibility bus, which lets the app read and control other
// apps' text fields.
class AccessibilitySwitch {
public:
    virtual ~AccessibilitySwitch() = default;
    // Whether the bus reports itself enabled: the last reported value while
    // watched, else read afresh.
    virtual bool isEnabled() const = 0;
    // Asks the desktop to switch it on; returns whether the request was accepted.
    virtual bool enable() = 0;
    // Calls `onChange` on the calling thread whenever the desktop reports that
    // the switch changed (an empty function stops the calls). False when this
    // desktop reports no changes: the caller must look again by itself.
    virtual bool watch(std::function<void()> onChange) {
        (void)onChange;
        return false;
    }
};

}  // namespace tz::platform
