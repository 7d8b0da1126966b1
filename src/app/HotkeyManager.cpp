/*
 * Binds one hotkey id to a key combination and runs its callback on a press. registerHotkey drops
 * the earlier binding, translates the stored key code and modifiers, and keeps the outcome.
 * registered_ then tells unregisterHotkey, which the destructor also runs, whether there is
 * anything to release.
 */
#include "app/HotkeyManager.h"

#include "core/Log.h"

TZ_LOGGING_CATEGORY(lcHotkeys, "hotkeys")

namespace tz::app {

namespace {
// The status numbers of the registration log line: 0 accepted, 10 held by
// another program or by another of our hotkeys, -1 any other failure.
int statusOf(platform::GlobalHotkeys::Result result) {
    switch (result) {
        case platform::GlobalHotkeys::Result::Registered:
            return 0;
        case platform::GlobalHotkeys::Result::Taken:
            return 10;
        case platform::GlobalHotkeys::Result::Failed:
        case platform::GlobalHotkeys::Result::Unavailable:
            break;
    }
    return -1;
}
}  // namespace

HotkeyManager::HotkeyManager(quint32 id, std::shared_ptr<platform::GlobalHotkeys> hotkeys, Translate translate)
    : id_(id), hotkeys_(std::move(hotkeys)), translate_(std::move(translate)) {}

HotkeyManager::~HotkeyManager() {
    unregisterHotkey();
}

bool HotkeyManager::registerHotkey(quint32 keyCode, quint32 modifiers) {
    // The old binding goes first, so a refused combination leaves this hotkey unbound, not on its
    // former keys.
    unregisterHotkey();
    // Preset, so that an absent service or a combination that does not translate reports Failed
    // (logged as -1) and not the previous outcome.
    lastResult_ = platform::GlobalHotkeys::Result::Failed;
    if (hotkeys_) {
        const auto combination = translate_ ? translate_(keyCode, modifiers) : std::nullopt;
        if (combination) lastResult_ = hotkeys_->registerHotkey(id_, *combination);
    }
    qCInfo(lcHotkeys, "Hotkey registration: id=%u key=%u modifiers=%u status=%d", id_, keyCode, modifiers,
           statusOf(lastResult_));
    registered_ = lastResult_ == platform::GlobalHotkeys::Result::Registered;
    return registered_;
}

void HotkeyManager::unregisterHotkey() {
    if (!registered_) return;
    registered_ = false;
    if (hotkeys_) hotkeys_->unregisterHotkey(id_);
}

bool HotkeyManager::dispatch(quint32 pressedId) {
    if (pressedId != id_) return false;
    qCInfo(lcHotkeys, "Hotkey activated: id=%u", id_);
    if (onHotkey) onHotkey();
    return true;
}

}  // namespace tz::app
