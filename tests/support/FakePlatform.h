#pragma once

#include "platform/Platform.h"

#include "support/FakeTextLayer.h"
#include "support/ManualClock.h"

#include <QList>
#include <QMap>
#include <QUrl>

#include <memory>

namespace tz::test {

// Doubles of the desktop services for logic tests: no daemon, no display, no
// sleeping. Each records what the code asked of it and answers what the test set.

class FakeMemoryInfo final : public platform::MemoryInfo {
public:
    std::optional<std::uint64_t> physicalFootprint() const override { return bytes; }
    std::optional<std::uint64_t> bytes = 100u * 1024u * 1024u;
};

// An in-memory keyring; `refuseWrites` makes every write fail as a locked keyring would.
class FakeSecretStore final : public platform::SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString key) override;
    QCoro::Task<bool> write(QString service, QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString service, QString key) override;

    QMap<QPair<QString, QString>, QByteArray> items;
    bool refuseWrites = false;
};

// Records what would have been opened; the real UrlGate decides.
class FakeDesktop final : public platform::Desktop {
public:
    bool openUrl(const QUrl& url) override;
    bool revealFile(const QString& path) override;

    QList<QUrl> opened;
    QStringList revealed;
};

class FakeAccessibilitySwitch final : public platform::AccessibilitySwitch {
public:
    bool isEnabled() const override {
        ++reads;
        return enabled;
    }
    bool enable() override {
        ++enableRequests;
        if (acceptsEnable) enabled = true;
        return acceptsEnable;
    }
    bool watch(std::function<void()> f) override {
        if (!reportsChanges) return false;
        onChange = std::move(f);
        return true;
    }
    // Changes the switch as the desktop would, telling a watcher.
    void set(bool on) {
        enabled = on;
        if (onChange) onChange();
    }
    bool enabled = false;
    bool acceptsEnable = true;
    bool reportsChanges = false;  // watch() is offered
    int enableRequests = 0;
    mutable int reads = 0;
    std::function<void()> onChange;
};

class FakeLoginItem final : public platform::LoginItem {
public:
    Status status() const override { return current; }
    void registerItem() override;
    void unregisterItem() override;

    Status current = Status::NotRegistered;
    std::optional<QString> failWith;  // throws LoginItemError with this text
};

// Hotkeys that are registered in a table; `press(id)` fires onHotkey.
class FakeGlobalHotkeys final : public platform::GlobalHotkeys {
public:
    Result registerHotkey(quint32 id, platform::KeyCombination combination) override;
    void unregisterHotkey(quint32 id) override;
    void press(quint32 id);

    QMap<quint32, platform::KeyCombination> bound;
    QList<platform::KeyCombination> takenByOthers;
};

// Other apps' microphone use as the test sets it; `change()` tells the
// subscribers as the sound server would (from the calling thread).
class FakeMicrophoneUse final : public platform::MicrophoneUse {
public:
    platform::MicrophoneUseSnapshot snapshot() override;
    int subscribe(std::function<void()> listener) override;
    void unsubscribe(int id) override;
    // Another process ("meetapp", pid 4242) records from the default input, or nobody does.
    void setInUse(bool inUse);
    void change();

    platform::MicrophoneUseSnapshot current{true, false, {}};
    QMap<int, std::function<void()>> listeners;
    int nextId = 1;
};

// Wake, unlock and clock changes sent by the test.
class FakeSystemEvents final : public platform::SystemEvents {
public:
    int subscribe(std::function<void(platform::SystemEvent)> listener) override;
    void unsubscribe(int id) override;
    void send(platform::SystemEvent event);

    QMap<int, std::function<void(platform::SystemEvent)>> listeners;
    int nextId = 1;
};

// A process table as the test sets it; `me` is this process.
class FakeRunningProcesses final : public platform::RunningProcesses {
public:
    platform::RunningProcess self() const override { return me; }
    QList<platform::RunningProcess> all() const override {
        ++reads;
        return QList<platform::RunningProcess>{me} + others;
    }

    platform::RunningProcess me{4000, 1000u, false, QStringLiteral("tavi-zorvik"), {QStringLiteral("tavi-zorvik")}};
    QList<platform::RunningProcess> others;
    mutable int reads = 0;
};

// The doubles, and a bundle of them. The sound server and screen images have
// no double: a test that needs them uses the real services.
struct FakePlatform {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeMemoryInfo> memory = std::make_shared<FakeMemoryInfo>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<FakeAccessibilitySwitch> accessibility = std::make_shared<FakeAccessibilitySwitch>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeGlobalHotkeys> hotkeys = std::make_shared<FakeGlobalHotkeys>();
    std::shared_ptr<FakeMicrophoneUse> microphoneUse = std::make_shared<FakeMicrophoneUse>();
    std::shared_ptr<FakeSystemEvents> systemEvents = std::make_shared<FakeSystemEvents>();
    std::shared_ptr<FakeRunningProcesses> processes = std::make_shared<FakeRunningProcesses>();
    // other applications' text fields
    std::shared_ptr<FakeTextFields> textFields = std::make_shared<FakeTextFields>();
    std::shared_ptr<FakeBrowserTabs> browserTabs = std::make_shared<FakeBrowserTabs>();
    std::shared_ptr<FakeActiveWindow> activeWindow = std::make_shared<FakeActiveWindow>();
    std::shared_ptr<FakeKeyWatcher> keyWatcher = std::make_shared<FakeKeyWatcher>();
    std::shared_ptr<FakeSyntheticInput> syntheticInput = std::make_shared<FakeSyntheticInput>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();

    platform::Platform bundle() const;
};

}  // namespace tz::test
