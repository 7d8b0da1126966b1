/*
 * Answers the platform interfaces for text fields, key watching, synthetic input, the clipboard
 * and browser tabs from plain public members that a test sets and reads back. The coroutines await
 * nothing: they note the call, then answer from that state. A taken key press gets a number that
 * keep or replay later uses up, and a text put on the clipboard gets a token that restore must
 * present. A delayed tab switch moves forward only through calls to readTabs, so it depends on
 * call counts, not on a clock.
 */
#include "support/FakeTextLayer.h"

namespace tz::test {

using platform::TextElement;
using platform::TextFieldReading;

QCoro::Task<std::optional<TextFieldReading>> FakeTextFields::readFocused(qint64 pid,
                                                                         platform::TextFieldReadOptions options) {
    ++reads;
    readOptions << options;
    // The pids are compared only when both are non-zero: a field of pid 4242 answers a request for
    // 0 or 4242, but not one for 17.
    if (!focused || (focused->pid != 0 && pid != 0 && focused->pid != pid)) co_return std::nullopt;
    // A copy: returning the member would move the fake's field out after one read.
    const std::optional<TextFieldReading> reading = focused;
    co_return reading;
}

QCoro::Task<std::optional<TextFieldReading>> FakeTextFields::read(TextElement element,
                                                                  platform::TextFieldReadOptions options) {
    ++reads;
    readOptions << options;
    if (!focused || !(focused->element == element)) co_return std::nullopt;
    const std::optional<TextFieldReading> reading = focused;
    co_return reading;
}

QCoro::Task<bool> FakeTextFields::focus(TextElement element) {
    focusRequests << element;
    co_return focused && focused->element == element;
}

QCoro::Task<bool> FakeTextFields::select(TextElement element, platform::TextRange range) {
    selections << qMakePair(element, range);
    if (!focused || !(focused->element == element)) co_return false;
    focused->caret = range.end;
    focused->selection = range.length() == 0 ? std::nullopt : std::optional(range);
    co_return true;
}

QCoro::Task<bool> FakeTextFields::insertText(TextElement element, int position, QString text) {
    insertions << qMakePair(position, text);
    // The attempt is already in insertions, so a test also sees the inserts that are refused here.
    if (refuseInsert || !focused || !(focused->element == element) || !focused->canInsertText) co_return false;
    if (position < 0 || position > focused->text.size()) co_return false;
    focused->text.insert(position, text);
    focused->length = int(focused->text.size());
    // A caret at or behind the insertion point moves along: with "abc" and caret 3, inserting "xy"
    // at 3 gives caret 5, while a caret at 1 stays.
    if (focused->caret >= position) focused->caret += int(text.size());
    co_return true;
}

int FakeTextFields::subscribe(platform::TextFieldListener listener) {
    listeners.insert(nextId, std::move(listener));
    return nextId++;
}

void FakeTextFields::unsubscribe(int id) { listeners.remove(id); }

void FakeTextFields::change(platform::TextFieldChange change, qint64 pid) {
    if (change == platform::TextFieldChange::Focus) ++announcedFocusChanges;
    // Iterating a copy lets a listener subscribe or unsubscribe while it runs; one removed midway
    // is still called this round.
    const auto copy = listeners;
    for (const auto& listener : copy) listener(change, pid, announcedFocusChanges);
}

// For "abc" the caret is 3 and the box of the last character starts at x 104 + 8 * 2 = 120; empty
// text sets no such box.
TextFieldReading FakeTextFields::field(const QString& text) {
    TextFieldReading r;
    r.element = {QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/7")};
    r.pid = 4242;
    r.appName = QStringLiteral("editor");
    r.toolkit = QStringLiteral("GTK");
    r.role = QStringLiteral("text");
    r.isEditable = true;
    r.hasText = true;
    r.canInsertText = true;
    r.text = text;
    r.textRead = true;
    r.length = int(text.size());
    r.caret = r.length;
    r.frame = QRectF(100, 100, 400, 30);
    // 8 wide characters on one line, 16 tall, starting at x 104.
    if (r.caret > 0) r.previousCharacterBox = QRectF(104 + 8 * (r.caret - 1), 107, 8, 16);
    r.font = platform::TextFontAttributes{std::nullopt, QStringLiteral("Cantarell"), 11.0};
    r.windowTitle = QStringLiteral("Notes");
    r.windowFrame = QRectF(80, 60, 600, 400);
    return r;
}

bool FakeKeyWatcher::start(std::function<void(const platform::WatchedKey&)> h) {
    if (!available) return false;
    handler = std::move(h);
    running = true;
    return true;
}

// Clearing held makes keep and replay fail for presses from before the stop. lastPress goes on
// counting, so a restart does not reuse their numbers.
void FakeKeyWatcher::stop() {
    running = false;
    held.clear();
    taken.clear();
    handler = nullptr;
}

quint32 FakeKeyWatcher::keycodeFor(quint32 keysym) const {
    switch (keysym) {
    case 0xff09: return 23;  // Tab
    case 0xff1b: return 9;   // Escape
    case 0x60: return 49;    // grave
    // Characters fold into 10 to 59, so different ones can share a code: 'a' (97) and '/' (47)
    // both give 57.
    default: return keysym < 0x100 ? 10 + keysym % 50 : 0;
    }
}

bool FakeKeyWatcher::press(platform::WatchedKey key) {
    // Only a bare key is taken; the same keycode with a modifier is still reported, but with taken
    // false.
    key.taken = running && key.kind == platform::WatchedKey::Kind::Key && taken.contains(key.keycode) &&
                key.modifiers == 0;
    if (key.taken) {
        // The press is numbered and put in held before the handler runs, so the handler can keep
        // or replay it at once.
        key.press = ++lastPress;
        held.insert(key.press, key.keycode);
    }
    if (running && handler) handler(key);
    return key.taken;
}

platform::WatchedKey FakeKeyWatcher::key(quint32 keysym, QString text, quint32 modifiers) {
    platform::WatchedKey k;
    FakeKeyWatcher codes;
    k.keycode = codes.keycodeFor(keysym);
    k.keysym = keysym;
    k.modifiers = modifiers;
    k.text = std::move(text);
    return k;
}

bool FakeSyntheticInput::typeText(const QString& text) {
    if (!available) return false;
    typed << text;
    return true;
}

bool FakeSyntheticInput::pressKeycode(quint32 keycode) {
    if (!available) return false;
    keycodes << keycode;
    return true;
}

bool FakeSyntheticInput::pressKey(platform::KeyCombination key, bool own) {
    if (!available) return false;
    keys << qMakePair(key, own);
    return true;
}

platform::ClipboardSnapshot FakeClipboard::snapshot() {
    platform::ClipboardSnapshot s;
    for (const auto& item : items) {
        if (item.first == QLatin1String("x-kde-passwordManagerHint") && item.second == "secret") s.isSecret = true;
    }
    if (!s.isSecret) s.items = items;
    return s;
}

// Replaces every format with one text entry. The new token makes earlier ones fail holds();
// counting starts at 1 because 0 means the clipboard is not ours.
quint64 FakeClipboard::setText(const QString& text) {
    items = {{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}};
    ourToken = nextToken++;
    return ourToken;
}

// Works once per token, since ourToken is reset. A secret snapshot carries no items, so restoring
// it empties the clipboard and returns false.
bool FakeClipboard::restore(const platform::ClipboardSnapshot& snapshot, quint64 token) {
    if (!holds(token)) return false;
    items = snapshot.isSecret ? QList<QPair<QString, QByteArray>>{} : snapshot.items;
    ourToken = 0;
    return !snapshot.isSecret;
}

void FakeClipboard::otherProgramSets(QList<QPair<QString, QByteArray>> newItems) {
    items = std::move(newItems);
    ourToken = 0;
}

QCoro::Task<std::optional<platform::WindowTabs>> FakeBrowserTabs::readTabs(platform::TextElement element) {
    reads << element;
    if (unansweredReads > 0) {
        --unansweredReads;
        co_return std::nullopt;
    }
    // With readsBeforeSwitch 2 the countdown starts at 1: the first read lowers it to 0 and shows
    // the old tab, the second switches and shows the new one. A negative countdown never fires.
    if (pending && countdown >= 0 && countdown-- == 0) {
        show(*pending);
        pending.reset();
    }
    std::optional<platform::WindowTabs> copy = tabs;
    co_return copy;
}

QCoro::Task<bool> FakeBrowserTabs::selectTab(platform::TextElement tab) {
    selects << tab;
    if (!tabs || !tabs->find(tab)) co_return false;
    if (tabs->find(tab)->isSelected) co_return true;
    if (refuseSelect) co_return false;
    if (readsBeforeSwitch == 0) {
        show(tab);
    } else {
        pending = tab;
        countdown = readsBeforeSwitch - 1;
    }
    co_return true;
}

platform::WindowTabs FakeBrowserTabs::window(int count, int selected) {
    platform::WindowTabs w;
    w.window = {QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/1")};
    for (int n = 1; n <= count; ++n) w.tabs << platform::BrowserTab{tab(n), n == selected, QStringLiteral("t%1").arg(n)};
    w.pageTitle = QStringLiteral("t%1").arg(selected);
    w.pageAddress = QStringLiteral("https://example.com/%1").arg(selected);
    return w;
}

platform::TextElement FakeBrowserTabs::tab(int number) {
    return {QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/tab%1").arg(number)};
}

// A tab that is not in the list leaves none selected. Only the flags change; pageTitle and
// pageAddress stay as they were.
void FakeBrowserTabs::show(const platform::TextElement& tab) {
    if (!tabs) return;
    for (platform::BrowserTab& t : tabs->tabs) t.isSelected = t.element == tab;
}

}  // namespace tz::test
