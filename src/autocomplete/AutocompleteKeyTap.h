#pragma once

#include "platform/KeyWatcher.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tz {

// Watches the keyboard and the pointer system-wide (on the watcher's thread),
// takes the accept and dismiss keys from the focused application only while a
// suggestion is visible, and reports what happened.
class AutocompleteKeyTap final {
public:
    struct Event {
        enum class Kind { Typed, Accept, AcceptAll, Dismiss, Pointer };
        Kind kind = Kind::Typed;
        QString text;  // Typed: what the key types, "" for keys that type nothing
        quint32 press = 0;  // Accept, AcceptAll, Dismiss: the taken press, to keep or give back

        static Event typed(QString text) { return {Kind::Typed, std::move(text)}; }
        static Event accept(quint32 press = 0) { return {Kind::Accept, {}, press}; }
        static Event acceptAll(quint32 press = 0) { return {Kind::AcceptAll, {}, press}; }
        static Event dismiss(quint32 press = 0) { return {Kind::Dismiss, {}, press}; }
        static Event pointer() { return {Kind::Pointer, {}}; }
        bool operator==(const Event&) const = default;
    };

    struct Configuration {
        bool suggestionVisible = false;
        // X keycode of the accept-all key; none when it is turned off.
        std::optional<quint32> acceptAllKeyCode;
        bool operator==(const Configuration&) const = default;
    };

    // The key left of 1 (the grave-accent key on US layouts; the same
    // physical key on ISO keyboards).
    static constexpr quint32 kAcceptAllKeyCode = 49;
    static constexpr quint32 kTabKeysym = 0xff09;
    static constexpr quint32 kEscapeKeysym = 0xff1b;

    // `handler` is called on the watcher's thread for every event.
    AutocompleteKeyTap(std::shared_ptr<platform::KeyWatcher> watcher, std::function<void(Event)> handler);
    ~AutocompleteKeyTap();
    AutocompleteKeyTap(const AutocompleteKeyTap&) = delete;
    AutocompleteKeyTap& operator=(const AutocompleteKeyTap&) = delete;

    // Starts watching; false when the desktop offers no key watching.
    bool start();
    // Stops watching, gives the keys back and clears `suggestionVisible`.
    void stop();
    bool isRunning() const;

    Configuration configuration() const;
    // Takes the accept, accept-all and dismiss keys while `suggestionVisible`.
    void setConfiguration(Configuration configuration);
    void setSuggestionVisible(bool visible);

    // What a watched press means under `configuration`; nothing for presses
    // that are not reported.
    std::optional<Event> decide(const platform::WatchedKey& key, const Configuration& configuration) const;
    // The keyboard waits after a taken press (Accept, AcceptAll, Dismiss) until
    // it is kept or given back; the manager does one or the other for each.
    // Keeps the press from the focused application; false when the application
    // has it already (it was not answered in time) or the tap is stopped.
    bool keep(const Event& event);
    // Gives the press back to the focused application, in its place before the
    // keys typed after it. False when the tap is stopped or the event has no press.
    bool replay(const Event& event);

private:
    void applyGrabs(const Configuration& configuration);

    std::shared_ptr<platform::KeyWatcher> watcher_;
    std::function<void(Event)> handler_;
    mutable std::mutex configurationLock_;
    Configuration configuration_;
    mutable std::mutex lock_;  // guards running_
    bool running_ = false;
    quint32 tabKeycode_ = 0;
    quint32 escapeKeycode_ = 0;
};

}  // namespace tz
