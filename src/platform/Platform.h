#pragma once

#include "platform/AccessibilitySwitch.h"
#include "platform/ActiveWindow.h"
#include "platform/AudioCapture.h"
#include "platform/BrowserTabs.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/GlobalHotkeys.h"
#include "platform/KeyWatcher.h"
#include "platform/LoginItem.h"
#include "platform/MemoryInfo.h"
#include "platform/MicrophoneUse.h"
#include "platform/RunningProcesses.h"
#include "platform/ScreenImages.h"
#include "platform/SecretStore.h"
#include "platform/SyntheticInput.h"
#include "platform/SystemEvents.h"
#include "platform/TextFields.h"

#include <functional>
#include <memory>
#include <mutex>

namespace tz::platform {

// One desktop service of the bundle: either ready, or made on first use by its
// factory (so that building the bundle starts no thread and opens no
// connection). Copies share the one instance. Safe to use from any thread.
template <typename T>
class Service {
public:
    Service() = default;
    Service(std::shared_ptr<T> instance) : state_(std::make_shared<State>()) {  // NOLINT: a ready service
        state_->instance = std::move(instance);
        std::call_once(state_->once, [] {});
    }
    static Service lazy(std::function<std::shared_ptr<T>()> make) {
        Service s;
        s.state_ = std::make_shared<State>();
        s.state_->make = std::move(make);
        return s;
    }

    // The service, made now if needed; nullptr when the bundle has none.
    std::shared_ptr<T> get() const {
        if (!state_) return nullptr;
        std::call_once(state_->once, [s = state_.get()] {
            auto made = s->make ? s->make() : nullptr;
            std::lock_guard lock(s->probe);
            s->instance = std::move(made);
        });
        return state_->instance;
    }
    operator std::shared_ptr<T>() const { return get(); }  // NOLINT: hand it to a manager as is
    T* operator->() const { return get().get(); }
    T& operator*() const { return *get(); }

    // Whether the bundle provides it, and whether it has been made yet.
    bool isProvided() const { return state_ != nullptr; }
    bool isCreated() const {
        if (!state_) return false;
        std::lock_guard lock(state_->probe);
        return state_->instance != nullptr;
    }

private:
    struct State {
        std::once_flag once;
        std::mutex probe;
        std::function<std::shared_ptr<T>()> make;
        std::shared_ptr<T> instance;
    };
    std::shared_ptr<State> state_;
};

// The desktop services the app uses. `main` builds the one bundle at start-up
// and hands each manager the services it needs; nothing else constructs a
// Linux service. Tests build a bundle of doubles (tests/support/FakePlatform).
//
// Building the Linux bundle is cheap: every service is made on first use, so
// the sound server's thread starts only when something asks for `audio`.
struct Platform {
    Service<Clock> clock;                       // wall time, monotonic time, timers
    Service<MemoryInfo> memory;                 // the process's memory footprint
    Service<SecretStore> secrets;               // the keyring
    Service<Desktop> desktop;                   // opening URLs and revealing files, through its UrlGate
    Service<AccessibilitySwitch> accessibility; // the accessibility bus switch
    Service<LoginItem> loginItem;               // start at login
    Service<GlobalHotkeys> hotkeys;             // needs the GUI application to exist before first use
    Service<AudioSystem> audio;                 // the sound server (its own thread, started on first use)
    Service<ScreenImages> screen;               // screen images (needs the X display)
    Service<MicrophoneUse> microphoneUse;       // other apps' microphone use (its own sound server connection)
    Service<SystemEvents> systemEvents;         // wake, unlock and clock changes (made on the main thread)
    Service<RunningProcesses> processes;        // the process table

    // Other applications' text fields: reading and inserting (the accessibility
    // bus, its own thread), the active window, key watching (its own thread),
    // synthesized input and the clipboard (GUI thread).
    Service<TextFields> textFields;
    Service<BrowserTabs> browserTabs;  // the tab bars of other apps' windows (the accessibility bus, its own thread)
    Service<ActiveWindow> activeWindow;
    Service<KeyWatcher> keyWatcher;
    Service<SyntheticInput> syntheticInput;
    Service<Clipboard> clipboard;

    // The bundle for this desktop.
    static Platform createLinux();
};

}  // namespace tz::platform
