#include "autocomplete/AutocompleteKeyTap.h"

#include "autocomplete/AutocompleteInserter.h"
#include "core/Log.h"

namespace tz {

TZ_LOGGING_CATEGORY(lcKeys, "autocomplete-keys")

AutocompleteKeyTap::AutocompleteKeyTap(std::shared_ptr<platform::KeyWatcher> watcher,
                                       std::function<void(Event)> handler,
                                       std::shared_ptr<platform::SyntheticInput> input,
                                       std::function<quint64()> focusChanges)
    : watcher_(std::move(watcher)),
      handler_(std::move(handler)),
      input_(std::move(input)),
      focusChanges_(std::move(focusChanges)) {}

AutocompleteKeyTap::~AutocompleteKeyTap() { stop(); }

bool AutocompleteKeyTap::start() {
    std::lock_guard lock(lock_);
    if (running_) return true;
    if (!watcher_) return false;
    tabKeycode_ = watcher_->keycodeFor(kTabKeysym);
    escapeKeycode_ = watcher_->keycodeFor(kEscapeKeysym);
    const bool started = watcher_->start([this](const platform::WatchedKey& key) {
        auto event = decide(key, configuration());
        if (!event) return;
        event->sequence = ++reported_;
        // A taken key that is none of ours any more (the accept-all key changed
        // meanwhile) is the application's at once.
        if (key.taken && event->kind == Event::Kind::Typed) watcher_->replay(key.press);
        else if (key.taken) answerAtOnce(*event);
        if (handler_) handler_(*event);
    });
    if (!started) {
        qCInfo(lcKeys, "Key watching is not available on this desktop");
        return false;
    }
    running_ = true;
    applyGrabs(configuration());
    return true;
}

void AutocompleteKeyTap::stop() {
    {
        std::lock_guard lock(lock_);
        if (!running_) return;
        running_ = false;
        // Returns after the handler's last call and gives every taken key back.
        watcher_->stop();
    }
    {
        std::lock_guard lock(configurationLock_);
        configuration_.suggestionVisible = false;
        answer_.reset();
    }
    qCInfo(lcKeys, "Event tap stopped");
}

bool AutocompleteKeyTap::isRunning() const {
    std::lock_guard lock(lock_);
    return running_;
}

AutocompleteKeyTap::Configuration AutocompleteKeyTap::configuration() const {
    std::lock_guard lock(configurationLock_);
    return configuration_;
}

void AutocompleteKeyTap::setConfiguration(Configuration configuration) {
    std::lock_guard lock(lock_);
    std::lock_guard configurationLock(configurationLock_);
    // The keys taken already match (every key typed while no suggestion shows hides it again).
    if (configuration_ == configuration) return;
    configuration_ = configuration;
    if (!configuration_.suggestionVisible) answer_.reset();
    if (running_) applyGrabs(configuration);
}

void AutocompleteKeyTap::setSuggestionVisible(bool visible) {
    std::lock_guard lock(lock_);
    std::lock_guard configurationLock(configurationLock_);
    if (!visible) answer_.reset();
    if (configuration_.suggestionVisible == visible) return;
    configuration_.suggestionVisible = visible;
    if (running_) applyGrabs(configuration_);
}

void AutocompleteKeyTap::setAnswer(Answer answer) {
    std::lock_guard lock(configurationLock_);
    if (configuration_.suggestionVisible) answer_ = std::move(answer);
}

void AutocompleteKeyTap::clearAnswer() {
    std::lock_guard lock(configurationLock_);
    answer_.reset();
}

void AutocompleteKeyTap::answerAtOnce(Event& event) {
    if (event.kind != Event::Kind::Dismiss && !input_) return;
    Answer answer;
    {
        std::lock_guard lock(configurationLock_);
        if (!answer_) return;
        answer = *std::exchange(answer_, std::nullopt);
        // A press since the answer was made (a key the manager has not seen
        // yet), a focus change on its way to the manager, or another window
        // in front: the manager looks.
        if (!configuration_.suggestionVisible || answer.afterSequence + 1 != event.sequence) return;
        if ((focusChanges_ ? focusChanges_() : 0) != answer.focusChanges) return;
        if (answer.window == 0 || watcher_->activeWindow() != answer.window) return;
        // The keys are the application's again before the keyboard goes on: a
        // Tab already pressed behind this one is not taken and held again.
        configuration_.suggestionVisible = false;
        applyGrabs(configuration_);
    }
    // Given back already (not answered in time): the application has the key,
    // and the manager finds that out itself.
    if (!watcher_->keep(event.press)) return;
    if (event.kind != Event::Kind::Dismiss) {
        event.text = event.kind == Event::Kind::Accept ? answer.words : answer.allWords;
        AutocompleteInserter::type(*input_, event.text);
    }
    event.answered = answer.id;
}

void AutocompleteKeyTap::applyGrabs(const Configuration& configuration) {
    QList<quint32> keys;
    if (configuration.suggestionVisible) {
        if (tabKeycode_ != 0) keys << tabKeycode_;
        if (escapeKeycode_ != 0) keys << escapeKeycode_;
        if (configuration.acceptAllKeyCode) keys << *configuration.acceptAllKeyCode;
    }
    watcher_->setTakenKeys(keys);
}

std::optional<AutocompleteKeyTap::Event> AutocompleteKeyTap::decide(const platform::WatchedKey& key,
                                                                    const Configuration& configuration) const {
    if (key.kind == platform::WatchedKey::Kind::PointerButton) return Event::pointer();
    // A taken key never reached the application, whatever the configuration
    // says by now: it is reported so that the manager accepts or replays it.
    if (key.taken) {
        if (key.keycode == tabKeycode_) return Event::accept(key.press);
        if (key.keycode == escapeKeycode_) return Event::dismiss(key.press);
        if (configuration.acceptAllKeyCode ? key.keycode == *configuration.acceptAllKeyCode
                                           : key.keycode == kAcceptAllKeyCode)
            return Event::acceptAll(key.press);
    }
    return Event::typed(key.text);
}

bool AutocompleteKeyTap::keep(const Event& event) {
    std::lock_guard lock(lock_);
    return running_ && event.press != 0 && watcher_->keep(event.press);
}

bool AutocompleteKeyTap::replay(const Event& event) {
    std::lock_guard lock(lock_);
    return running_ && event.press != 0 && watcher_->replay(event.press);
}

}  // namespace tz
