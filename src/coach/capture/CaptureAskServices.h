#pragma once

#include "coach/capture/CaptureAskManager.h"

#include <functional>

namespace tz::platform {
struct Platform;
}

namespace tz {

// The capture-and-ask manager's services on this desktop: the bundle's screen
// images, URL opening and microphone, the shared account manager, and
// dictation transcribed by the room server that `roomServer` names.
CaptureAskManager::Services captureAskServices(const platform::Platform& platform,
                                               std::function<QString()> roomServer);

}  // namespace tz
