#pragma once

#include "platform/ActiveWindow.h"
#include "platform/BrowserTabs.h"
#include "platform/Clipboard.h"
#include "platform/KeyWatcher.h"
#include "platform/SyntheticInput.h"
#include "platform/TextFields.h"

#include <QHash>
#include <QList>
#include <QMap>

#include <functional>
#include <optional>

namespace tz::test {

// Other applications' fields as the test sets them. `focused` is what
// readFocused answers for any pid (nothing when it is none or its pid differs
// from a non-zero `focused->pid`); read(element) answers `focused` when the
// element matches. Writes are recorded; insertText changes `focused->text`.
class FakeTextFields final : public platform::TextFields {
public:
    QCoro::Task<std::optional<platform::TextFieldReading>> readFocused(qint64 pid,
                                                                       platform::TextFieldReadOptions options) override;
    QCoro::Task<std::optional<platform::TextFieldReading>> read(platform::TextElement element,
                                                                platform::TextFieldReadOptions options) override;
    QCoro::Task<bool> focus(platform::TextElement element) override;
    QCoro::Task<bool> select(platform::TextElement element, platform::TextRange range) override;
    QCoro::Task<bool> insertText(platform::TextElement element, int position, QString text) override;
    int subscribe(platform::TextFieldListener listener) override;
    void unsubscribe(int id) override;
    quint64 focusChanges() const override { return announcedFocusChanges; }

    // Tells the subscribers, from the calling thread.
    void change(platform::TextFieldChange change, qint64 pid);
    // A plain editable single-line field of pid 4242 holding `text` with the
    // caret at its end (UTF-16), and plausible geometry.
    static platform::TextFieldReading field(const QString& text);

    std::optional<platform::TextFieldReading> focused;
    int reads = 0;
    QList<platform::TextFieldReadOptions> readOptions;
    QList<platform::TextElement> focusRequests;
    QList<QPair<platform::TextElement, platform::TextRange>> selections;
    QList<QPair<int, QString>> insertions;
    bool refuseInsert = false;
    QMap<int, platform::TextFieldListener> listeners;
    // Counted by `change`; a test adds one for a focus change not yet told.
    quint64 announcedFocusChanges = 0;
    int nextId = 1;
};

// One window's tab bar as the test sets it: readTabs answers `tabs` for any
// element (nothing when unset); a tab the window accepts to select becomes
// the one selected tab after `readsBeforeSwitch` more reads (a browser that
// switches a little later; never when negative).
class FakeBrowserTabs final : public platform::BrowserTabs {
public:
    QCoro::Task<std::optional<platform::WindowTabs>> readTabs(platform::TextElement element) override;
    QCoro::Task<bool> selectTab(platform::TextElement tab) override;

    // A window of pid 4242 with tabs "t1".."tN", tab `selected` (1-based) showing.
    static platform::WindowTabs window(int count, int selected);
    static platform::TextElement tab(int number);
    // Makes `tab` the one selected tab.
    void show(const platform::TextElement& tab);

    std::optional<platform::WindowTabs> tabs;
    bool refuseSelect = false;
    int readsBeforeSwitch = 0;
    int unansweredReads = 0;  // reads that get no answer first (a busy browser)
    std::optional<platform::TextElement> pending;
    int countdown = 0;
    QList<platform::TextElement> reads;
    QList<platform::TextElement> selects;
};

class FakeActiveWindow final : public platform::ActiveWindow {
public:
    std::optional<platform::WindowInfo> current() override { return window; }
    bool activate(quint64 id) override {
        activated << id;
        return true;
    }
    QList<platform::WindowInfo> topLevelWindows() override { return windows; }
    std::optional<platform::WindowInfo> window;
    QList<platform::WindowInfo> windows;
    QList<quint64> activated;
};

// Key presses the test sends through `press`; taken keys are marked as the
// X server's grab would take them (only while the watcher runs).
class FakeKeyWatcher final : public platform::KeyWatcher {
public:
    bool start(std::function<void(const platform::WatchedKey&)> handler) override;
    void stop() override;
    bool isRunning() const override { return running; }
    void setTakenKeys(QList<quint32> keycodes) override { taken = keycodes; }
    bool keep(quint32 press) override {
        if (!running || !held.contains(press)) return false;
        kept << held.take(press);
        return true;
    }
    bool replay(quint32 press) override {
        if (!running || !held.contains(press)) return false;
        replayed << held.take(press);
        return true;
    }
    quint32 keycodeFor(quint32 keysym) const override;
    quint64 activeWindow() override { return desktop && desktop->window ? desktop->window->id : 0; }

    // Reports a press when running; returns whether the key was taken.
    bool press(platform::WatchedKey key);
    // A key press by keysym: Tab, Escape, or a character.
    static platform::WatchedKey key(quint32 keysym, QString text = {}, quint32 modifiers = 0);

    bool available = true;
    bool running = false;
    QList<quint32> taken;
    QHash<quint32, quint32> held;  // taken presses not yet kept or given back, by number: their keycodes
    quint32 lastPress = 0;
    QList<quint32> kept;      // keys kept from the application
    QList<quint32> replayed;  // keys given back to the application
    std::function<void(const platform::WatchedKey&)> handler;
    std::shared_ptr<FakeActiveWindow> desktop;  // where the active window is read; none: 0
};

// Records what would have been typed and pressed.
class FakeSyntheticInput final : public platform::SyntheticInput {
public:
    bool typeText(const QString& text) override;
    bool pressKeycode(quint32 keycode) override;
    bool pressKey(platform::KeyCombination key, bool own) override;

    bool available = true;
    QStringList typed;
    QList<quint32> keycodes;
    QList<QPair<platform::KeyCombination, bool>> keys;
};

// An in-memory clipboard; `otherProgramSets` stands for another program's copy.
class FakeClipboard final : public platform::Clipboard {
public:
    platform::ClipboardSnapshot snapshot() override;
    quint64 setText(const QString& text) override;
    bool holds(quint64 token) override { return token != 0 && token == ourToken; }
    bool restore(const platform::ClipboardSnapshot& snapshot, quint64 token) override;
    void otherProgramSets(QList<QPair<QString, QByteArray>> items);

    QList<QPair<QString, QByteArray>> items;
    quint64 ourToken = 0;
    quint64 nextToken = 1;
};

}  // namespace tz::test
