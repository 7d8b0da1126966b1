#include "platform/Platform.h"
#include "platform/linux/A11yStatusSwitch.h"
#include "platform/linux/AtspiBrowserTabs.h"
#include "platform/linux/AtspiTextFields.h"
#include "platform/linux/LinuxSystemEvents.h"
#include "platform/linux/ProcMemoryInfo.h"
#include "platform/linux/ProcRunningProcesses.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/PulseMicrophoneUse.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/X11ActiveWindow.h"
#include "platform/linux/X11ScreenImages.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/XInputKeyWatcher.h"
#include "platform/linux/XTestSyntheticInput.h"
#include "platform/linux/XdgDesktop.h"

namespace tz::platform {

namespace {
template <typename Interface, typename Implementation>
Service<Interface> lazily() {
    return Service<Interface>::lazy([] { return std::make_shared<Implementation>(); });
}
}  // namespace

Platform Platform::createLinux() {
    Platform p;
    p.clock = Service<Clock>::lazy([] { return std::shared_ptr<Clock>(&Clock::system(), [](Clock*) {}); });
    p.memory = lazily<MemoryInfo, ProcMemoryInfo>();
    p.secrets = Service<SecretStore>::lazy([] { return SecretStore::keyring(); });
    p.desktop = lazily<Desktop, XdgDesktop>();
    p.accessibility = lazily<AccessibilitySwitch, A11yStatusSwitch>();
    p.loginItem = lazily<LoginItem, XdgAutostart>();
    p.hotkeys = lazily<GlobalHotkeys, XcbGlobalHotkeys>();
    p.audio = lazily<AudioSystem, PulseAudioSystem>();
    p.screen = lazily<ScreenImages, X11ScreenImages>();
    p.microphoneUse = lazily<MicrophoneUse, PulseMicrophoneUse>();
    p.systemEvents = lazily<SystemEvents, LinuxSystemEvents>();
    p.processes = lazily<RunningProcesses, ProcRunningProcesses>();
    // The key watcher leaves out what the synthetic input marks as ours.
    auto marks = std::make_shared<OwnInputMarks>();
    p.textFields = lazily<TextFields, AtspiTextFields>();
    p.browserTabs = lazily<BrowserTabs, AtspiBrowserTabs>();
    p.activeWindow = lazily<ActiveWindow, X11ActiveWindow>();
    p.keyWatcher = Service<KeyWatcher>::lazy([marks] { return std::make_shared<XInputKeyWatcher>(marks); });
    p.syntheticInput = Service<SyntheticInput>::lazy([marks] { return std::make_shared<XTestSyntheticInput>(marks); });
    p.clipboard = lazily<Clipboard, QtClipboard>();
    return p;
}

}  // namespace tz::platform
