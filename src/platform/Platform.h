#pragma once

#include "platform/GlobalHotkeys.h"
#include "platform/LoginItem.h"
#include "platform/AudioCapture.h"
#include "platform/MemoryInfo.h"
#include "platform/ScreenImages.h"

#include <memory>

namespace tz::platform {

// The desktop services the app uses, built once at start-up and handed to the
// managers that need them. Each member is an interface; the Linux bundle fills
// them with the implementations in platform/linux/, tests with their doubles.
struct Platform {
    std::shared_ptr<MemoryInfo> memory;
    std::shared_ptr<GlobalHotkeys> hotkeys;  // needs the GUI application to exist
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<ScreenImages> screen;

    // The bundle for this desktop.
    static Platform createLinux();
};

}  // namespace tz::platform
