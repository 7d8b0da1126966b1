#include "platform/Platform.h"
#include "platform/linux/ProcMemoryInfo.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "platform/linux/XdgAutostart.h"

namespace tz::platform {

Platform Platform::createLinux() {
    Platform p;
    p.memory = std::make_shared<ProcMemoryInfo>();
    p.hotkeys = std::make_shared<XcbGlobalHotkeys>();
    p.loginItem = std::make_shared<XdgAutostart>();
    return p;
}

}  // namespace tz::platform
