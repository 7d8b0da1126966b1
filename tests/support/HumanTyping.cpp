/*
 * Sends key events to the X server through XTest. For text, the whole timeline of key downs and
 * ups is planned first, then sorted and sent at the due times; a script is sent in the order
 * given. The two start methods work on thread_ and report through the atomics ok_ and done_, and
 * each joins the previous run before it begins.
 */
#include "support/HumanTyping.h"

#include <QList>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace tz::test {

namespace {

using Clock = std::chrono::steady_clock;

// Latin-1 characters are their own keysyms; those above get the Unicode prefix, so U+20AC becomes
// 0x010020ac.
uint32_t keysymOf(char32_t c) {
    if (c == U'\t') return XK_Tab;
    if (c == U'\n') return XK_Return;
    if (c == U'\x1b') return XK_Escape;
    if (c >= 0x20 && c <= 0x7e) return uint32_t(c);
    if (c <= 0xff) return uint32_t(c);
    return 0x01000000u | uint32_t(c);
}

struct Key {
    KeyCode code = 0;
    bool shift = false;
};

// Searches the unshifted level of every key before the shifted one, so Shift is used only where no
// key gives the keysym alone. Code 0 means not found.
Key keyOf(Display* d, uint32_t keysym) {
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    for (int code = minCode; code <= maxCode; ++code) {
        if (XkbKeycodeToKeysym(d, KeyCode(code), 0, 0) == keysym) return {KeyCode(code), false};
    }
    for (int code = minCode; code <= maxCode; ++code) {
        if (XkbKeycodeToKeysym(d, KeyCode(code), 0, 1) == keysym) return {KeyCode(code), true};
    }
    return {};
}

struct Event {
    Clock::time_point at;
    KeyCode code;
    bool down;
};

bool typeOn(Display* d, const QString& text, double keysPerSecond, uint32_t seed) {
    std::mt19937 random(seed);
    // At 12 keys per second a gap lies between about 42 and 125 ms, so a hold of up to 150 ms can
    // outlast it and keys overlap.
    std::uniform_real_distribution<double> gap(0.5 / keysPerSecond, 1.5 / keysPerSecond);
    std::uniform_int_distribution<int> hold(30, 150);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    std::vector<Event> events;
    auto t = Clock::now() + std::chrono::milliseconds(20);
    auto lastUp = t;
    for (char32_t c : text.toUcs4()) {
        const Key key = keyOf(d, keysymOf(c));
        // Nothing has been sent yet, so a character without a key fails the whole text instead of
        // leaving it half typed.
        if (!key.code || (key.shift && !shift)) return false;
        const auto held = std::chrono::milliseconds(hold(random));
        if (key.shift) {
            // Shift must not reach the keys around it: they are up before it goes down.
            t = std::max(t, lastUp + std::chrono::milliseconds(5));
            // For a hold of 100 ms: Shift down at 0, key down at 15, key up at 115, Shift up at
            // 125, next key at 130 or later.
            events.push_back({t, shift, true});
            events.push_back({t + std::chrono::milliseconds(15), key.code, true});
            events.push_back({t + std::chrono::milliseconds(15) + held, key.code, false});
            events.push_back({t + std::chrono::milliseconds(25) + held, shift, false});
            lastUp = t + std::chrono::milliseconds(25) + held;
            t = lastUp + std::chrono::milliseconds(5);
            continue;
        }
        // The same key cannot go down again before it came up.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->code == key.code && !it->down) {
                t = std::max(t, it->at + std::chrono::milliseconds(5));
                break;
            }
        }
        events.push_back({t, key.code, true});
        events.push_back({t + held, key.code, false});
        lastUp = std::max(lastUp, t + held);
        t += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(random)));
    }
    // Overlapping keys were pushed as pairs of down and up, so the list is not in time order yet;
    // events with equal times keep their pushed order.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    for (const Event& e : events) {
        std::this_thread::sleep_until(e.at);
        XTestFakeKeyEvent(d, e.code, e.down ? True : False, CurrentTime);
        // Without the flush Xlib could hold the event in its buffer past its due time.
        XFlush(d);
    }
    XSync(d, False);
    return true;
}

}  // namespace

HumanTypist::~HumanTypist() { finish(); }

void HumanTypist::start(const QString& text, double keysPerSecond, uint32_t seed) {
    // Assigning to a thread that is still joinable would terminate the process, so the previous
    // run is joined first.
    finish();
    done_ = false;
    ok_ = true;
    thread_ = std::thread([this, text, keysPerSecond, seed] {
        ok_ = type(text, keysPerSecond, seed);
        // Set last, so whoever sees done() true also reads the final ok_.
        done_ = true;
    });
}

void HumanTypist::startScript(std::vector<ScriptedKey> keys) {
    finish();
    done_ = false;
    ok_ = true;
    thread_ = std::thread([this, keys = std::move(keys)] {
        Display* d = XOpenDisplay(nullptr);
        bool ok = d != nullptr;
        if (d) {
            const auto start = Clock::now();
            for (const ScriptedKey& k : keys) {
                const Key key = keyOf(d, k.keysym);
                // A keysym without a key is skipped and turns the result false; the rest of the
                // script still plays.
                if (!key.code) {
                    ok = false;
                    continue;
                }
                std::this_thread::sleep_until(start + std::chrono::milliseconds(k.atMs));
                XTestFakeKeyEvent(d, key.code, k.down ? True : False, CurrentTime);
                XFlush(d);
            }
            XSync(d, False);
            XCloseDisplay(d);
        }
        ok_ = ok;
        done_ = true;
    });
}

bool HumanTypist::finish() {
    if (thread_.joinable()) thread_.join();
    return ok_;
}

bool HumanTypist::type(const QString& text, double keysPerSecond, uint32_t seed) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool ok = typeOn(d, text, keysPerSecond, seed);
    XCloseDisplay(d);
    return ok;
}

bool HumanTypist::press(uint32_t keysym, int holdMs) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Key key = keyOf(d, keysym);
    if (key.code) {
        XTestFakeKeyEvent(d, key.code, True, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        XTestFakeKeyEvent(d, key.code, False, CurrentTime);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return key.code != 0;
}

}  // namespace tz::test
