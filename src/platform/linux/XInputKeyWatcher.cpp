#include "platform/linux/XInputKeyWatcher.h"

#include "platform/GlobalHotkeys.h"
#include "platform/linux/OwnKeyGrabs.h"
#include "platform/linux/X11Keysyms.h"

#include <QLoggingCategory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace tz::platform {

Q_LOGGING_CATEGORY(lcKeyWatcher, "team.zorvik.corvalis.key-watcher")

namespace {

// How long a taken press may hold the keyboard before the watcher gives it back.
constexpr auto kHoldLimit = std::chrono::milliseconds(1500);

// Lock masks that must not matter for a taken key: none, Caps Lock, Num Lock, both.
const unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

quint32 modifiersOf(unsigned state) {
    quint32 m = 0;
    if (state & ShiftMask) m |= KeyCombination::Shift;
    if (state & ControlMask) m |= KeyCombination::Control;
    if (state & Mod1Mask) m |= KeyCombination::Alt;
    if (state & Mod4Mask) m |= KeyCombination::Super;
    return m;
}

}  // namespace

struct XInputKeyWatcher::State {
    std::shared_ptr<OwnInputMarks> marks;
    mutable std::mutex mutex;  // guards the display and everything below
    Display* display = nullptr;
    int xiOpcode = 0;
    int xtestKeyboard = -1;
    // The keyboard's modifiers and group (XKB's effective state) as its state
    // events report them, in step with the key events; -1 when the server
    // sends none and each key asks for it.
    int xkbEventBase = -1;
    unsigned xkbState = 0;
    bool running = false;
    std::thread thread;
    int wake[2] = {-1, -1};
    std::function<void(const WatchedKey&)> handler;
    QList<quint32> taken;  // grabbed keycodes
    QList<quint32> everTaken;
    int ownSyncs = 0;      // own-input ends to acknowledge after catching up
    bool quit = false;
    // The taken press holding the keyboard (0: none), since when; the last
    // press the watcher gave back by itself; the last number given out.
    quint32 held = 0;
    quint32 heldKeycode = 0;
    std::chrono::steady_clock::time_point heldSince;
    quint32 givenBack = 0;
    quint32 lastPress = 0;

    void poke() {
        const char c = 1;
        [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
    }

    // Takes one key from every application, or gives it back. The keyboard
    // stays still after a taken press until the watcher lets it go: nothing
    // typed meanwhile comes to us or overtakes it.
    void takeKey(quint32 k, bool on) {
        const Window root = DefaultRootWindow(display);
        for (unsigned v : kLockVariants) {
            if (on) XGrabKey(display, int(k), v, root, False, GrabModeAsync, GrabModeSync);
            else XUngrabKey(display, int(k), v, root);
        }
    }

    void grab(const QList<quint32>& keycodes) {
        for (quint32 k : std::as_const(taken)) {
            if (!keycodes.contains(k)) takeKey(k, false);
        }
        for (quint32 k : keycodes) {
            if (taken.contains(k)) continue;
            takeKey(k, true);
            if (!everTaken.contains(k)) everTaken << k;
        }
        taken = keycodes;
        XSync(display, False);
        announceGrabs();
    }

    // Our keys for the secure-input test: the taken ones, and the held press's
    // key (its grab holds the keyboard even once the key is given back).
    void announceGrabs() {
        QList<quint32> keys = taken;
        if (held && !keys.contains(heldKeycode)) keys << heldKeycode;
        OwnKeyGrabs::shared().set(this, keys);
    }

    // Whether the core event of a grab of ours came for this press.
    bool wasTaken(quint32 keycode, Time time) {
        if (!everTaken.contains(keycode)) return false;
        XSync(display, False);
        XEvent ev;
        struct Match {
            quint32 keycode;
            Time time;
        } match{keycode, time};
        return XCheckIfEvent(
            display, &ev,
            [](Display*, XEvent* e, XPointer arg) -> Bool {
                const auto* m = reinterpret_cast<Match*>(arg);
                return e->type == KeyPress && e->xkey.keycode == m->keycode && e->xkey.time == m->time;
            },
            reinterpret_cast<XPointer>(&match));
    }

    WatchedKey keyOf(const XIRawEvent* raw, bool taken) {
        WatchedKey key;
        key.kind = WatchedKey::Kind::Key;
        key.keycode = quint32(raw->detail);
        key.taken = taken;
        unsigned state = xkbState;
        if (xkbEventBase < 0) state = currentXkbState();
        key.modifiers = modifiersOf(state);
        KeySym sym = NoSymbol;
        unsigned consumed = 0;
        XkbLookupKeySym(display, KeyCode(raw->detail), state, &consumed, &sym);
        key.keysym = quint32(sym);
        if (!(state & (ControlMask | Mod1Mask | Mod4Mask))) key.text = x11::textForKeysym(key.keysym);
        return key;
    }

    unsigned currentXkbState() {
        XkbStateRec xkb;
        return XkbGetState(display, XkbUseCoreKbd, &xkb) == Success ? xkb.mods | (unsigned(xkb.group) << 13) : 0;
    }

    // Lets the keyboard go on after the held press: kept, the press stays ours
    // (the grab it activated ends); given back, the server delivers it again
    // past our grab, before what was typed after it.
    void settle(bool giveBack) {
        if (!held) return;
        if (giveBack) XAllowEvents(display, ReplayKeyboard, CurrentTime);
        else XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        held = 0;
        announceGrabs();
    }

    // Handles every queued event; the handler is called without the lock.
    void drain(bool catchUp) {
        std::unique_lock lock(mutex);
        if (catchUp) XSync(display, False);
        QList<WatchedKey> out;
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (xkbEventBase >= 0 && ev.type == xkbEventBase) {
                const auto* xkb = reinterpret_cast<const XkbEvent*>(&ev);
                if (xkb->any.xkb_type == XkbStateNotify) xkbState = xkb->state.mods | (unsigned(xkb->state.group) << 13);
                continue;
            }
            if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != xiOpcode) continue;
            if (!XGetEventData(display, &ev.xcookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
            const bool own = marks->active() && raw->sourceid == xtestKeyboard;
            if (ev.xcookie.evtype == XI_RawKeyPress) {
                bool took = wasTaken(quint32(raw->detail), raw->time);
                if (took && (own || !taken.contains(quint32(raw->detail)))) {
                    // Our own typing (a suggestion holding the accept-all key's
                    // character), or a key given back since it was pressed: the
                    // application gets the press itself, before the keys after it.
                    XAllowEvents(display, ReplayKeyboard, CurrentTime);
                    XSync(display, False);
                    took = false;
                }
                if (!own) {
                    auto key = keyOf(raw, took);
                    if (took) {
                        // The keyboard stays still until the press is kept or given back.
                        if (++lastPress == 0) ++lastPress;
                        key.press = held = lastPress;
                        heldKeycode = key.keycode;
                        heldSince = std::chrono::steady_clock::now();
                        announceGrabs();
                    }
                    out << key;
                }
            } else if (ev.xcookie.evtype == XI_RawButtonPress && raw->detail >= 1 && raw->detail <= 3) {
                WatchedKey press;
                press.kind = WatchedKey::Kind::PointerButton;
                out << press;
            }
            XFreeEventData(display, &ev.xcookie);
        }
        const auto h = handler;
        lock.unlock();
        for (const auto& k : out) {
            if (h) h(k);
        }
    }

    void loop() {
        pthread_setname_np(pthread_self(), "team.zorvik.key");  // "team.zorvik.key-watcher", cut to 15
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            int timeout = -1;
            {
                std::lock_guard lock(mutex);
                if (quit) break;
                if (held) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        heldSince + kHoldLimit - std::chrono::steady_clock::now());
                    if (left.count() <= 0) {
                        qCWarning(lcKeyWatcher, "A taken key was not answered in time: the application gets it");
                        givenBack = held;
                        settle(true);
                    } else {
                        timeout = int(left.count()) + 1;
                    }
                }
                if (XPending(display) > 0) fds[0].revents = POLLIN;
            }
            if (!fds[0].revents) ::poll(fds, 2, timeout);
            int syncs = 0;
            if (fds[1].revents & POLLIN) {
                char buf[64];
                while (::read(wake[0], buf, sizeof buf) > 0) {
                }
                std::lock_guard lock(mutex);
                if (quit) break;
                syncs = ownSyncs;
                ownSyncs = 0;
            }
            drain(syncs > 0);
            for (int i = 0; i < syncs; ++i) marks->finished();
        }
    }
};

XInputKeyWatcher::XInputKeyWatcher(std::shared_ptr<OwnInputMarks> marks) : state_(std::make_unique<State>()) {
    state_->marks = marks ? std::move(marks) : std::make_shared<OwnInputMarks>();
}

XInputKeyWatcher::~XInputKeyWatcher() { stop(); }

bool XInputKeyWatcher::start(std::function<void(const WatchedKey&)> handler) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.running) return true;
    x11::ignoreErrors();
    s.display = XOpenDisplay(nullptr);
    if (!s.display) return false;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 1;
    if (!XQueryExtension(s.display, "XInputExtension", &s.xiOpcode, &event, &error) ||
        XIQueryVersion(s.display, &major, &minor) != Success) {
        qCWarning(lcKeyWatcher, "XInput2 is not available: keys cannot be watched");
        XCloseDisplay(s.display);
        s.display = nullptr;
        return false;
    }
    int count = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(s.display, XIAllDevices, &count)) {
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST")) {
                s.xtestKeyboard = devices[i].deviceid;
            }
        }
        XIFreeDeviceInfo(devices);
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawButtonPress);
    XIEventMask em{XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(s.display, DefaultRootWindow(s.display), &em, 1);
    // The modifiers and group follow the keyboard's state events (no request per key);
    // the state is read once after asking for them, so no change is missed.
    s.xkbEventBase = -1;
    int xkbOpcode = 0, xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(s.display, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor) &&
        XkbSelectEventDetails(s.display, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                              XkbModifierStateMask | XkbGroupStateMask)) {
        s.xkbEventBase = xkbEvent;
    }
    s.xkbState = s.currentXkbState();
    XSync(s.display, False);
    if (::pipe2(s.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        XCloseDisplay(s.display);
        s.display = nullptr;
        return false;
    }
    s.handler = std::move(handler);
    s.quit = false;
    s.ownSyncs = 0;
    s.running = true;
    s.thread = std::thread([&s] { s.loop(); });
    lock.unlock();
    s.marks->setSync([&s] {
        std::unique_lock l(s.mutex);
        if (!s.running || s.quit) {
            l.unlock();
            s.marks->finished();
            return;
        }
        ++s.ownSyncs;
        s.poke();
    });
    return true;
}

void XInputKeyWatcher::stop() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) return;
        s.quit = true;
    }
    s.marks->setSync({});
    s.poke();
    if (s.thread.joinable()) s.thread.join();
    std::lock_guard lock(s.mutex);
    s.settle(true);  // a press still held is the application's
    if (!s.taken.isEmpty()) s.grab({});
    // Own input that ended while we stopped is acknowledged here.
    for (int i = 0; i < s.ownSyncs; ++i) s.marks->finished();
    s.ownSyncs = 0;
    XCloseDisplay(s.display);
    s.display = nullptr;
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    s.wake[0] = s.wake[1] = -1;
    s.handler = nullptr;
    s.everTaken.clear();
    s.givenBack = 0;
    s.running = false;
}

bool XInputKeyWatcher::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void XInputKeyWatcher::setTakenKeys(QList<quint32> keycodes) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.running || s.taken == keycodes) return;
    s.grab(keycodes);
    s.poke();  // XSync may have queued events that poll() will not see
}

bool XInputKeyWatcher::keep(quint32 press) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.running || press == 0 || s.held != press) return false;
    s.settle(false);
    s.poke();
    return true;
}

bool XInputKeyWatcher::replay(quint32 press) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.running || press == 0) return false;
    if (s.held == press) {
        s.settle(true);
        s.poke();  // XSync may have queued events that poll() will not see
        return true;
    }
    return s.givenBack == press;
}

quint32 XInputKeyWatcher::keycodeFor(quint32 keysym) const {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    Display* d = s.display ? s.display : XOpenDisplay(nullptr);
    if (!d) return 0;
    const quint32 code = XKeysymToKeycode(d, KeySym(keysym));
    if (d != s.display) XCloseDisplay(d);
    return code;
}

quint64 XInputKeyWatcher::activeWindow() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.running) return 0;
    const quint64 window = x11::activeWindow(s.display);
    s.poke();  // events read with the answer wait in the queue, where poll() does not see them
    return window;
}

}  // namespace tz::platform
