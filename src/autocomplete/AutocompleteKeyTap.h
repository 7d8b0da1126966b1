#pragma once

#include "platform/KeyWatcher.h"
#include "platform/SyntheticInput.h"

#include <QString>

#include <atomic>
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
        // Typed: what the key types, "" for keys that type nothing; Accept and
        // AcceptAll answered at once: the words typed.
        QString text;
        quint32 press = 0;  // Accept, AcceptAll, Dismiss: the taken press, to keep or give back
        // The ready answer (`Answer::id`) the tap acted on at once: the press is
        // kept and the words are typed. 0: the manager answers.
        quint64 answered = 0;
        // How many presses the tap had reported with this one. Bookkeeping
        // for the ready answer; not part of what the event means.
        quint64 sequence = 0;

        static Event typed(QString text) { return {Kind::Typed, std::move(text)}; }
        static Event accept(quint32 press = 0) { return {Kind::Accept, {}, press}; }
        static Event acceptAll(quint32 press = 0) { return {Kind::AcceptAll, {}, press}; }
        static Event dismiss(quint32 press = 0) { return {Kind::Dismiss, {}, press}; }
        static Event pointer() { return {Kind::Pointer, {}}; }
        bool operator==(const Event& o) const {
            return kind == o.kind && text == o.text && press == o.press && answered == o.answered;
        }
    };

    // What the accept, accept-all and dismiss keys do to the suggestion on
    // screen, settled ahead by the manager, so that the tap can answer a taken
    // press on the watcher's thread the moment it comes. The keyboard then
    // waits for no other thread, and a key pressed right after the Tab comes
    // after the words. Used once, and only when no press came after the one
    // it was made after, no focus change was announced since the last one the
    // manager had handled, and `window` is still the active window.
    struct Answer {
        quint64 id = 0;
        quint64 afterSequence = 0;  // the last press the manager had handled (`Event::sequence`)
        quint64 focusChanges = 0;   // the focus changes it had handled (TextFields::focusChanges)
        quint64 window = 0;         // the active window the field is in
        QString words;              // typed for the accept key
        QString allWords;           // typed for the accept-all key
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

    // `handler` is called on the watcher's thread for every event; `input`
    // types the words of an answer given at once (none: the manager answers
    // every press); `focusChanges` counts the focus changes announced so far
    // (none: none are).
    AutocompleteKeyTap(std::shared_ptr<platform::KeyWatcher> watcher, std::function<void(Event)> handler,
                       std::shared_ptr<platform::SyntheticInput> input = nullptr,
                       std::function<quint64()> focusChanges = {});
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
    // Hiding the suggestion also drops its ready answer.
    void setSuggestionVisible(bool visible);
    // The answer for the suggestion on screen (it must be visible); replaces
    // the one before.
    void setAnswer(Answer answer);
    // No ready answer: the manager answers the next taken press.
    void clearAnswer();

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
    // Acts on a taken press with the ready answer, on the watcher's thread:
    // gives the keys back, keeps the press, types the words. Leaves the event
    // to the manager when the answer does not hold.
    void answerAtOnce(Event& event);

    std::shared_ptr<platform::KeyWatcher> watcher_;
    std::function<void(Event)> handler_;
    std::shared_ptr<platform::SyntheticInput> input_;
    std::function<quint64()> focusChanges_;
    // Guards the configuration and the answer, and is held while the keys
    // taken are changed, so that they always match the configuration.
    mutable std::mutex configurationLock_;
    Configuration configuration_;
    std::optional<Answer> answer_;
    std::atomic<quint64> reported_{0};  // presses reported, on the watcher's thread
    mutable std::mutex lock_;  // guards running_
    bool running_ = false;
    quint32 tabKeycode_ = 0;
    quint32 escapeKeycode_ = 0;
};

}  // namespace tz
