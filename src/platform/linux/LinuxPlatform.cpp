#include "platform/Platform.h"
#include "platform/linux/ProcMemoryInfo.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/X11ScreenImages.h"

namespace tz::platform {

Platform Platform::createLinux() {
    Platform p;
    p.memory = std::make_shared<ProcMemoryInfo>();
    p.hotkeys = std::make_shared<XcbGlobalHotkeys>();
    p.loginItem = std::make_shared<XdgAutostart>();
    p.audio = std::make_shared<PulseAudioSystem>();
    p.screen = std::make_shared<X11ScreenImages>();
    return p;
}

}  // namespace tz::platform
