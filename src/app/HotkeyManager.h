#pragma once

#include "platform/GlobalHotkeys.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace tz::app {

// One global hotkey of the app, with a fixed id. The stored combination is a
// key code and a modifier mask as the settings keep them; `translate` turns it
// into the desktop's key combination.
class HotkeyManager final {
public:
    using Translate = std::function<std::optional<platform::KeyCombination>(quint32 keyCode, quint32 modifiers)>;

    HotkeyManager(quint32 id, std::shared_ptr<platform::GlobalHotkeys> hotkeys, Translate translate);
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // The action of a press; it runs after the desktop's key event was handled.
    std::function<void()> onHotkey;

    // Binds the combination, replacing this manager's earlier binding; true when accepted.
    bool registerHotkey(quint32 keyCode, quint32 modifiers);
    void unregisterHotkey();

    quint32 id() const { return id_; }
    bool isRegistered() const { return registered_; }
    // The outcome of the last registration.
    platform::GlobalHotkeys::Result lastResult() const { return lastResult_; }

    // Called for every press delivered by the desktop; runs onHotkey when `pressedId` is ours.
    bool dispatch(quint32 pressedId);

private:
    quint32 id_;
    std::shared_ptr<platform::GlobalHotkeys> hotkeys_;
    Translate translate_;
    bool registered_ = false;
    platform::GlobalHotkeys::Result lastResult_ = platform::GlobalHotkeys::Result::Failed;
};

}  // namespace tz::app
