/*
 * Keeps the desktop services' state in plain members that a test sets and reads directly, while
 * the code under test reaches them through the platform interfaces. press(), change() and send()
 * call listeners on the calling thread and return when these have run. bundle() shares the same
 * objects under their interface types, so what a test changes later is seen through a bundle made
 * earlier.
 */
#include "support/FakePlatform.h"

namespace tz::test {

QCoro::Task<std::optional<QByteArray>> FakeSecretStore::read(QString service, QString key) {
    const auto it = items.constFind({service, key});
    // A missing item gives nullopt, while a stored empty value comes back as an empty array.
    if (it == items.constEnd()) co_return std::nullopt;
    co_return QByteArray(*it);
}

QCoro::Task<bool> FakeSecretStore::write(QString service, QString key, QByteArray value) {
    // A refused write leaves the earlier value in place; an accepted one replaces it.
    if (refuseWrites) co_return false;
    items.insert({service, key}, value);
    co_return true;
}

QCoro::Task<void> FakeSecretStore::remove(QString service, QString key) {
    items.remove({service, key});
    co_return;
}

bool FakeDesktop::openUrl(const QUrl& url) {
    // A refused address is not recorded, so `opened` lists only what passed the gate.
    if (!gate().allows(url)) return false;
    opened << url;
    return true;
}

bool FakeDesktop::revealFile(const QString& path) {
    if (!gate().allowsFile(path)) return false;
    revealed << path;
    return true;
}

void FakeLoginItem::registerItem() {
    // Throws before the status changes, so a failed registration leaves `current` as it was.
    if (failWith) throw platform::LoginItemError(failWith->toStdString());
    current = Status::Enabled;
}

void FakeLoginItem::unregisterItem() {
    if (failWith) throw platform::LoginItemError(failWith->toStdString());
    current = Status::NotRegistered;
}

platform::GlobalHotkeys::Result FakeGlobalHotkeys::registerHotkey(quint32 id, platform::KeyCombination combination) {
    // The id's old combination goes first, so registering the same keys again under the same id
    // does not clash with itself. When the new keys are taken, the id ends up with none: id 1
    // moved to keys held by id 2 is no longer bound.
    bound.remove(id);
    const auto same = [&](const platform::KeyCombination& c) {
        return c.keysym == combination.keysym && c.modifiers == combination.modifiers;
    };
    for (const auto& other : takenByOthers)
        if (same(other)) return Result::Taken;
    for (const auto& mine : bound)
        if (same(mine)) return Result::Taken;
    bound.insert(id, combination);
    return Result::Registered;
}

void FakeGlobalHotkeys::unregisterHotkey(quint32 id) {
    bound.remove(id);
}

void FakeGlobalHotkeys::press(quint32 id) {
    // An id that is not bound stays silent, as do all ids while no handler is set.
    if (bound.contains(id) && onHotkey) onHotkey(id);
}

platform::MicrophoneUseSnapshot FakeMicrophoneUse::snapshot() {
    return current;
}

int FakeMicrophoneUse::subscribe(std::function<void()> listener) {
    // Ids count up from 1 and are not reused, so a late unsubscribe() cannot remove someone else's
    // listener.
    const int id = nextId++;
    listeners.insert(id, std::move(listener));
    return id;
}

void FakeMicrophoneUse::unsubscribe(int id) {
    listeners.remove(id);
}

void FakeMicrophoneUse::setInUse(bool inUse) {
    current.defaultInputInUse = inUse;
    // Cleared first, so that two calls with true still leave a single process in the list.
    current.others.clear();
    if (inUse) current.others << platform::CapturingProcess{4242, QStringLiteral("meetapp")};
    change();
}

void FakeMicrophoneUse::change() {
    // A listener may subscribe or unsubscribe while it runs, so the loop goes over a copy. One
    // removed during the round is still called in it, and one added waits for the next.
    const auto copy = listeners;
    for (const auto& listener : copy) listener();
}

int FakeSystemEvents::subscribe(std::function<void(platform::SystemEvent)> listener) {
    const int id = nextId++;
    listeners.insert(id, std::move(listener));
    return id;
}

void FakeSystemEvents::unsubscribe(int id) {
    listeners.remove(id);
}

void FakeSystemEvents::send(platform::SystemEvent event) {
    // A copy for the same reason as in FakeMicrophoneUse::change().
    const auto copy = listeners;
    for (const auto& listener : copy) listener(event);
}

platform::Platform FakePlatform::bundle() const {
    platform::Platform p;
    p.clock = std::static_pointer_cast<Clock>(clock);
    p.memory = std::static_pointer_cast<platform::MemoryInfo>(memory);
    p.secrets = std::static_pointer_cast<platform::SecretStore>(secrets);
    p.desktop = std::static_pointer_cast<platform::Desktop>(desktop);
    p.accessibility = std::static_pointer_cast<platform::AccessibilitySwitch>(accessibility);
    p.loginItem = std::static_pointer_cast<platform::LoginItem>(loginItem);
    p.hotkeys = std::static_pointer_cast<platform::GlobalHotkeys>(hotkeys);
    p.microphoneUse = std::static_pointer_cast<platform::MicrophoneUse>(microphoneUse);
    p.systemEvents = std::static_pointer_cast<platform::SystemEvents>(systemEvents);
    p.processes = std::static_pointer_cast<platform::RunningProcesses>(processes);
    p.textFields = std::static_pointer_cast<platform::TextFields>(textFields);
    p.browserTabs = std::static_pointer_cast<platform::BrowserTabs>(browserTabs);
    p.activeWindow = std::static_pointer_cast<platform::ActiveWindow>(activeWindow);
    // The key watcher gets the active window that the bundle also carries, so both speak of the
    // same one. This works in a const method because only the object pointed to changes.
    keyWatcher->desktop = activeWindow;
    p.keyWatcher = std::static_pointer_cast<platform::KeyWatcher>(keyWatcher);
    p.syntheticInput = std::static_pointer_cast<platform::SyntheticInput>(syntheticInput);
    p.clipboard = std::static_pointer_cast<platform::Clipboard>(clipboard);
    return p;
}

}  // namespace tz::test
