#pragma once

#include "platform/GlobalHotkeys.h"

#include <QAbstractNativeEventFilter>

#include <map>
#include <memory>

namespace tz::platform {

// Global hotkeys as passive key grabs on the X root window. Each combination
// is grabbed four times (with and without CapsLock and NumLock) so that it
// still fires while either lock is on; a grab held by another client
// (BadAccess) means the combination is taken. A binding fires when its key is
// released: the press activates the grab, and only the release gives the
// keyboard (and the focused field's focus) back to the other program.
class XcbGlobalHotkeys final : public GlobalHotkeys, public QAbstractNativeEventFilter {
public:
    XcbGlobalHotkeys();
    ~XcbGlobalHotkeys() override;

    Result registerHotkey(quint32 id, KeyCombination combination) override;
    void unregisterHotkey(quint32 id) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether the app runs on an X server (directly or through XWayland).
    static bool available();

private:
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0;
    };
    void ungrab(const Grab& grab);
    // Tells the secure-input test which keys are ours.
    void publishGrabs();

    std::map<quint32, Grab> grabs_;
    std::map<quint8, quint32> pressed_;  // keycode → id: pressed, its release still to come
    bool filterInstalled_ = false;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // queued presses check it
};

}  // namespace tz::platform
