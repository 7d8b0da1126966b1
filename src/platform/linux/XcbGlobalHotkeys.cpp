#include "platform/linux/XcbGlobalHotkeys.h"

#include "platform/linux/OwnKeyGrabs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <xcb/xcb.h>
#include <X11/Xlib.h>
// Xlib's macros clash with Qt and our own names.
#undef Bool
#undef None
#undef KeyPress
#undef Status

#include <cstdlib>

Q_LOGGING_CATEGORY(lcGlobalHotkeys, "team.zorvik.corvalis.hotkeys")

namespace tz::platform {

namespace {
constexpr quint16 kLockMask = XCB_MOD_MASK_LOCK;  // CapsLock
constexpr quint16 kNumLockMask = XCB_MOD_MASK_2;  // NumLock on common keymaps
constexpr quint16 kLockVariants[] = {0, kLockMask, kNumLockMask, kLockMask | kNumLockMask};
constexpr quint8 kBadAccess = 10;

QNativeInterface::QX11Application* x11() {
    auto* app = qGuiApp;
    return app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : 0;
}
}  // namespace

XcbGlobalHotkeys::XcbGlobalHotkeys() = default;

XcbGlobalHotkeys::~XcbGlobalHotkeys() {
    for (const auto& [id, grab] : grabs_) ungrab(grab);
    OwnKeyGrabs::shared().set(this, {});
    if (filterInstalled_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool XcbGlobalHotkeys::available() {
    auto* native = x11();
    return native && native->connection() && native->display();
}

GlobalHotkeys::Result XcbGlobalHotkeys::registerHotkey(quint32 id, KeyCombination combination) {
    unregisterHotkey(id);
    auto* native = x11();
    if (!native || !native->connection() || !native->display()) {
        qCWarning(lcGlobalHotkeys, "no X11 connection: global hotkeys are unavailable");
        return Result::Unavailable;
    }
    auto* connection = native->connection();
    const auto keycode = static_cast<quint8>(XKeysymToKeycode(native->display(), combination.keysym));
    if (keycode == 0) {
        qCWarning(lcGlobalHotkeys, "no key on this keyboard for keysym 0x%x", combination.keysym);
        return Result::Failed;
    }
    if (!filterInstalled_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filterInstalled_ = true;
    }
    const xcb_window_t root = rootWindow(connection);
    const Grab grab{keycode, static_cast<quint16>(combination.modifiers & 0xff)};
    // The X server lets one client grab a combination twice, so a second id on
    // the same combination would never fire and its ungrab would free the first.
    for (const auto& [otherId, other] : grabs_)
        if (other.keycode == grab.keycode && other.modifiers == grab.modifiers) return Result::Taken;
    xcb_void_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i)
        cookies[i] = xcb_grab_key_checked(connection, 1, root, grab.modifiers | kLockVariants[i], keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    Result result = Result::Registered;
    for (auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            const Result failure = error->error_code == kBadAccess ? Result::Taken : Result::Failed;
            if (result == Result::Registered || failure == Result::Taken) result = failure;
            std::free(error);
        }
    }
    if (result != Result::Registered) {
        // Release the variants that did succeed; ungrabbing one we never held is harmless.
        ungrab(grab);
        return result;
    }
    grabs_[id] = grab;
    publishGrabs();
    return Result::Registered;
}

void XcbGlobalHotkeys::unregisterHotkey(quint32 id) {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    const Grab grab = it->second;
    grabs_.erase(it);
    publishGrabs();
    std::erase_if(pressed_, [id](const auto& p) { return p.second == id; });
    // No other id holds the same combination (registration refuses that), so
    // the ungrab never takes a combination away from a live binding.
    ungrab(grab);
}

void XcbGlobalHotkeys::publishGrabs() {
    QList<quint32> keycodes;
    for (const auto& [id, grab] : grabs_) keycodes << grab.keycode;
    OwnKeyGrabs::shared().set(this, keycodes);
}

void XcbGlobalHotkeys::ungrab(const Grab& grab) {
    auto* native = x11();
    if (!native || !native->connection()) return;
    auto* connection = native->connection();
    const xcb_window_t root = rootWindow(connection);
    for (quint16 variant : kLockVariants) xcb_ungrab_key(connection, grab.keycode, root, grab.modifiers | variant);
    xcb_flush(connection);
}

bool XcbGlobalHotkeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const quint8 type = event->response_type & ~0x80;
    if (type == XCB_KEY_PRESS) {
        if (paused) return false;  // the shortcut recorder takes every key meanwhile
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        const quint16 state = press->state & ~(kLockMask | kNumLockMask) & 0xff;
        for (const auto& [id, grab] : grabs_) {
            if (grab.keycode != press->detail || grab.modifiers != state) continue;
            // The press starts our passive grab: until the key goes up, the
            // keyboard is ours and other programs see their fields lose the
            // focus. The action waits for the release. A key held long
            // repeats its press only (Qt asks for detectable auto-repeat).
            pressed_[press->detail] = id;
            return true;
        }
        return false;
    }
    if (type != XCB_KEY_RELEASE) return false;
    auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
    // The grab ends with the release of its key, whatever the modifiers do meanwhile.
    const auto it = pressed_.find(release->detail);
    if (it == pressed_.end()) return false;
    const quint32 pressedId = it->second;
    pressed_.erase(it);
    // Run the action after this native event has been handled, never inside it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, pressedId, alive = std::weak_ptr<int>(lifetime_)] {
            if (alive.lock() && grabs_.count(pressedId) && onHotkey) onHotkey(pressedId);
        },
        Qt::QueuedConnection);
    return true;
}

}  // namespace tz::platform
