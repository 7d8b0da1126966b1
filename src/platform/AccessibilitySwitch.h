#pragma once

namespace tz::platform {

// The desktop's accessibility bus, which lets the app read and control other
// apps' text fields.
class AccessibilitySwitch {
public:
    virtual ~AccessibilitySwitch() = default;
    // Whether the bus reports itself enabled; read afresh on every call.
    virtual bool isEnabled() const = 0;
    // Asks the desktop to switch it on; returns whether the request was accepted.
    virtual bool enable() = 0;
};

}  // namespace tz::platform
