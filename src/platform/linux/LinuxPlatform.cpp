#include "platform/Platform.h"
#include "platform/linux/ProcMemoryInfo.h"

namespace tz::platform {

Platform Platform::createLinux() {
    Platform p;
    p.memory = std::make_shared<ProcMemoryInfo>();
    return p;
}

}  // namespace tz::platform
