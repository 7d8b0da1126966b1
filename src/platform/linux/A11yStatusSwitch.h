#pragma once

#include "platform/AccessibilitySwitch.h"

#include <memory>

namespace tz::platform {

// The org.a11y.Status properties of the session's accessibility bus service.
// A Qt app forced to expose itself (QT_LINUX_ACCESSIBILITY_ALWAYS_ON) counts as enabled.
// Watched, it follows the service's PropertiesChanged signal instead of asking.
class A11yStatusSwitch final : public AccessibilitySwitch {
public:
    A11yStatusSwitch();
    ~A11yStatusSwitch() override;
    bool isEnabled() const override;
    bool enable() override;
    bool watch(std::function<void()> onChange) override;

private:
    class Listener;
    std::unique_ptr<Listener> listener_;
};

}  // namespace tz::platform
