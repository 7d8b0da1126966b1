#pragma once

#include "platform/AccessibilitySwitch.h"

namespace tz::platform {

// The org.a11y.Status properties of the session's accessibility bus service.
// A Qt app forced to expose itself (QT_LINUX_ACCESSIBILITY_ALWAYS_ON) counts as enabled.
class A11yStatusSwitch final : public AccessibilitySwitch {
public:
    bool isEnabled() const override;
    bool enable() override;
};

}  // namespace tz::platform
