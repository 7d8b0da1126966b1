/*
 * Drives WritingDesktopTextboxes through capture and insert against in-memory fakes for the
 * fields, windows, clipboard, browser tabs and key presses, with waits measured on a manual clock.
 * The fixture owns one set of fakes and make() hands it to each object under test, so a test
 * changes a fake and then checks what capture returns or what insert leaves behind. Capture has to
 * run first, since insert takes the destination it returned. A paste goes round in a loop: the
 * draft lands on the fake clipboard, PastingInput turns the key press into an edit of the field
 * held by TestFields, and the outcome is judged from that field's text.
 */
#include "writing/WritingDesktopTextboxes.h"

#include "support/FakeTextLayer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include "WritingTestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

using namespace tz;
using namespace tz::test;
using namespace tz::writing;
using platform::TextFieldReading;
using platform::WindowInfo;

namespace {

// Passed to the object as ownPid, so a window with this pid counts as its own. It has to differ
// from kEditorPid, or the test with the own window in front would have no other application to
// find.
constexpr qint64 kOwnPid = 1000;
constexpr qint64 kEditorPid = 4242;

// The geometry is the same for each window and the fourth member is the class in lower case, so
// tests tell windows apart by id, pid, class and title.
WindowInfo window(quint64 id, qint64 pid, const QString& cls, const QString& title = QStringLiteral("Notes")) {
    return WindowInfo{id, pid, cls, cls.toLower(), title, QRect(80, 60, 600, 400)};
}

// Other apps' fields as the test sets them: `focused` answers for its pid and
// its element. (Readings are returned as copies: QCoro moves a returned lvalue.)
class TestFields final : public platform::TextFields {
public:
    // The counter goes up before it is compared, and also for lookups that fail. With
    // readsWithoutFocus = 3, calls 1 to 3 come back empty and call 4 returns the field.
    QCoro::Task<std::optional<TextFieldReading>> readFocused(qint64 pid, platform::TextFieldReadOptions) override {
        ++focusedReads;
        std::optional<TextFieldReading> r;
        if (focused && focused->pid == pid && windowActive && focusedReads > readsWithoutFocus) r = focused;
        co_return r;
    }
    // Ignores windowActive and readsWithoutFocus and is not counted: it still finds the field of
    // an application whose window is no longer in front.
    QCoro::Task<std::optional<TextFieldReading>> readLastFocused(qint64 pid, platform::TextFieldReadOptions) override {
        std::optional<TextFieldReading> r;
        if (focused && focused->pid == pid) r = focused;
        co_return r;
    }
    // Looks the field up by its element alone, whichever window is active, so a known field can be
    // read again after the focus has moved.
    QCoro::Task<std::optional<TextFieldReading>> read(platform::TextElement element,
                                                      platform::TextFieldReadOptions) override {
        std::optional<TextFieldReading> r;
        if (focused && focused->element == element) r = focused;
        co_return r;
    }
    QCoro::Task<bool> focus(platform::TextElement element) override { co_return focused && focused->element == element; }
    // An empty range is a caret and is stored as no selection. The range {5, 9} sets the caret to
    // 9 and selects four characters; {5, 5} sets the caret to 5 and clears the selection.
    QCoro::Task<bool> select(platform::TextElement element, platform::TextRange range) override {
        if (!focused || !(focused->element == element)) co_return false;
        focused->caret = range.end;
        focused->selection = range.length() == 0 ? std::nullopt : std::optional(range);
        co_return true;
    }
    // Returns false when the element is not the focused one or the field takes no insertion. With
    // insertsLate it returns true although the text is unchanged, so a caller can't take the
    // answer as proof and has to read the field.
    QCoro::Task<bool> insertText(platform::TextElement element, int position, QString text) override {
        if (!focused || !(focused->element == element) || !focused->canInsertText) co_return false;
        if (insertsLate) {
            // The edit is only stored, with its position and text copied. Nothing in this class
            // runs it; a test that wants the late effect would have to call it.
            lateInsertion = [this, position, text] { focused->text.insert(position, text); };
            if (onInsert) onInsert();
            co_return true;
        }
        focused->text.insert(position, text);
        co_return true;
    }
    // There is room for one listener: a second subscription replaces the first, and unsubscribe()
    // clears whichever is set without looking at the id.
    int subscribe(platform::TextFieldListener l) override {
        listener = std::move(l);
        return 1;
    }
    void unsubscribe(int) override { listener = nullptr; }
    quint64 focusChanges() const override { return 0; }
    // An event sent before anything has subscribed is dropped, so the order of calls in a test
    // matters.
    void change(platform::TextFieldChange change, qint64 pid) {
        if (listener) listener(change, pid, 0);
    }

    // The one field that exists in this fake desktop; empty means there is none. Tests and
    // PastingInput edit it in place, and the read methods hand out its current state.
    std::optional<TextFieldReading> focused;
    // The field's window is not the active one: the toolkit reports no focused element.
    bool windowActive = true;
    // The field gets its focus back only after this many lookups (a toolkit after a keyboard grab).
    int readsWithoutFocus = 0;
    // Counts up over the whole test, so a second measurement in the same test has to set it back
    // to 0 first.
    int focusedReads = 0;
    platform::TextFieldListener listener;
    // A toolkit that accepts an insertion and does not show it (it may later, or never).
    bool insertsLate = false;
    std::function<void()> lateInsertion;
    std::function<void()> onInsert;  // what the field shows instead
};

// The application that gets the keys: a Ctrl+V pastes the clipboard's text
// over the selection of its focused field, as a toolkit does.
class PastingInput final : public platform::SyntheticInput {
public:
    // Keeps plain references, so both objects have to live as long as this one is used.
    PastingInput(TestFields& fields, FakeClipboard& clipboard) : fields_(fields), clipboard_(clipboard) {}
    // Both other ways to send input fail, which leaves pressKey() as the one way a draft can reach
    // the field through the keyboard.
    bool typeText(const QString&) override { return false; }
    bool pressKeycode(quint32) override { return false; }
    // Returns true even when nothing is pasted, as sending a key says nothing about its effect.
    // The key itself is not examined here: whatever is pressed counts as a paste, so a test that
    // cares checks the recorded keysym.
    bool pressKey(platform::KeyCombination key, bool own) override {
        // Recorded before the hooks and the early return, so a press that pastes nothing still
        // shows up in the list.
        keys << qMakePair(key, own);
        // Runs before the clipboard and the field are read, so a hook sees the desktop as it is
        // when the key arrives.
        if (beforePaste) beforePaste();
        if (!pastes || !fields_.focused) return true;
        TextFieldReading& f = *fields_.focused;
        // Without a selection the range is empty at the caret, which turns the replacement below
        // into a plain insertion.
        const platform::TextRange s = f.selection.value_or(platform::TextRange{f.caret, f.caret});
        QString text;
        // The prefix match also takes "text/plain;charset=utf-8". If several items match, the last
        // one wins; if none does, the text stays empty and the selection is simply deleted.
        for (const auto& item : clipboard_.items)
            if (item.first.startsWith(QLatin1String("text/plain"))) text = QString::fromUtf8(item.second);
        // With "Dear team, thanks", the selection {5, 9} and "everyone" this replaces 4 characters
        // from 5, giving "Dear everyone, thanks" with the caret at 13.
        f.text.replace(s.start, s.length(), text);
        f.caret = s.start + int(text.size());
        f.selection.reset();
        // Runs once the field shows the paste but before pressKey() returns, so a hook can act
        // between the paste and its confirmation.
        if (afterPaste) afterPaste();
        return true;
    }
    // When false, the press is still recorded and reported as sent, but the field keeps its text.
    bool pastes = true;
    std::function<void()> beforePaste;
    std::function<void()> afterPaste;
    QList<QPair<platform::KeyCombination, bool>> keys;

private:
    TestFields& fields_;
    FakeClipboard& clipboard_;
};

// Holds the fakes for one test. Objects made by several make() calls in the same test share them,
// so what one leaves in the field or on the clipboard is what the next one finds.
class WritingDesktopTextboxesTest : public ::testing::Test {
public:
    // Also called by hand between the cases of a loop. It resets only the field, the active window
    // and the clipboard's items: tabs, hooks, flags, counters, recorded keys and the clock carry
    // over, so such tests reset the ones they depend on themselves.
    void SetUp() override {
        fields->focused = FakeTextFields::field("Dear team, thanks");
        fields->focused->selection = platform::TextRange{5, 9};  // "team"
        windows->window = window(7, kEditorPid, "Mousepad");
        clipboard->items = {{"text/plain;charset=utf-8", "what the user copied"}, {"text/html", "<b>what</b>"}};
    }

    // An argument that is given replaces that one fake for this object only; the remaining
    // services are the fixture's. The object gets a bare pointer to the clock and closures over
    // the fixture, so it must not outlive the test.
    std::unique_ptr<WritingDesktopTextboxes> make(std::shared_ptr<platform::ActiveWindow> otherWindows = nullptr,
                                                  std::shared_ptr<platform::Clipboard> otherClipboard = nullptr) {
        WritingDesktopTextboxes::Services s;
        s.fields = fields;
        s.windows = otherWindows ? otherWindows : windows;
        s.input = input;
        s.clipboard = otherClipboard ? otherClipboard : clipboard;
        s.tabs = tabs;
        s.clock = &clock;
        // Reads the flag at each call, so a test can switch accessibility off after the object was
        // made, even between capture and insert.
        s.accessibilityEnabled = [this] { return accessibility; };
        s.isRunning = [](qint64 pid) { return pid > 0; };
        s.screenAt = [](QPoint) { return QGuiApplication::primaryScreen(); };
        s.ownPid = kOwnPid;
        return std::make_unique<WritingDesktopTextboxes>(std::move(s));
    }

    // A capture that finds no field looks again on `clock`, which moves along.
    std::variant<WritingDestination, WritingDestinationError::Kind> capture(WritingDesktopTextboxes& textboxes) {
        // Filled only if the capture finishes without an exception, so the error has to be checked
        // before the value is taken.
        std::optional<WritingDestination> value;
        const std::exception_ptr error = driveWithClock(textboxes.capture(), clock, &value);
        if (!error) return *value;
        // Only WritingDestinationError is turned into a result. An exception of another type
        // leaves the helper and fails the test.
        try {
            std::rethrow_exception(error);
        } catch (const WritingDestinationError& e) {
            return e.kind();
        }
    }

    // An empty result means the insertion succeeded; otherwise it holds the kind of the error that
    // was thrown.
    std::optional<WritingDestinationError::Kind> insert(WritingDesktopTextboxes& t, const WritingDestination& d,
                                                        const QString& draft) {
        const std::exception_ptr error = driveWithClock(t.insert(d, draft, {}), clock);
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const WritingDestinationError& e) {
            return e.kind();
        }
    }

    std::shared_ptr<TestFields> fields = std::make_shared<TestFields>();
    std::shared_ptr<FakeActiveWindow> windows = std::make_shared<FakeActiveWindow>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeBrowserTabs> tabs = std::make_shared<FakeBrowserTabs>();
    // Built from the fields and the clipboard, so it has to be declared after them: members are
    // initialised in the order of their declaration.
    std::shared_ptr<PastingInput> input = std::make_shared<PastingInput>(*fields, *clipboard);
    ManualClock clock;
    bool accessibility = true;
};

TEST_F(WritingDesktopTextboxesTest, CaptureReadsTheFocusedFieldOfTheActiveWindow) {
    auto textboxes = make();
    const auto result = capture(*textboxes);
    ASSERT_TRUE(std::holds_alternative<WritingDestination>(result));
    const auto& d = std::get<WritingDestination>(result);
    EXPECT_EQ(d.pid, kEditorPid);
    EXPECT_EQ(d.appName, "editor");
    EXPECT_EQ(d.windowTitle, "Notes");
    EXPECT_EQ(d.originalText, "Dear team, thanks");
    // The field's selection has a start and an end, the destination a location and a length: {5,
    // 9} becomes {5, 4}.
    EXPECT_EQ(d.range, (WritingRange{5, 4}));
    EXPECT_EQ(d.selectedText, "team");
    EXPECT_EQ(d.label, "Textbox");
    EXPECT_NE(d.screen(), nullptr);
    EXPECT_FALSE(d.browserTab);

    // A caret is an empty range at the caret.
    fields->focused->selection.reset();
    fields->focused->caret = 4;
    EXPECT_EQ(std::get<WritingDestination>(capture(*textboxes)).range, (WritingRange{4, 0}));
}

// The first text that is not empty wins. The last step differs: a placeholder that is present but
// empty gives an empty label, and only a field without any placeholder gets "Textbox".
TEST_F(WritingDesktopTextboxesTest, LabelIsTheDescriptionElseNameElsePlaceholder) {
    auto textboxes = make();
    struct Case {
        QString name, description;
        std::optional<QString> placeholder;
        QString label;
    } cases[] = {
        {"To", "Recipients", "Who", "Recipients"},
        {"To", "", "Who", "To"},
        {"", "", "Who", "Who"},
        {"", "", "", ""},
        {"", "", std::nullopt, "Textbox"},
    };
    for (const Case& c : cases) {
        fields->focused->name = c.name;
        fields->focused->description = c.description;
        fields->focused->placeholder = c.placeholder;
        EXPECT_EQ(std::get<WritingDestination>(capture(*textboxes)).label, c.label);
    }
}

// Each case starts from a field that can be captured and spoils one thing, so the refusal can be
// traced to it. The selection {10, 40} starts inside the text of 17 characters and ends beyond it,
// which shows that the end is checked too.
TEST_F(WritingDesktopTextboxesTest, CaptureRefusesWhatIsNoWritableField) {
    using K = WritingDestinationError::Kind;
    struct Case {
        const char* name;
        std::function<void(WritingDesktopTextboxesTest&)> setUp;
        K kind;
    } cases[] = {
        {"accessibility off", [](auto& t) { t.accessibility = false; }, K::Accessibility},
        {"nothing focused", [](auto& t) { t.fields->focused.reset(); }, K::NoTextbox},
        {"password field", [](auto& t) { t.fields->focused->isPasswordRole = true; }, K::NoTextbox},
        {"foreign keyboard grab", [](auto& t) { t.fields->focused->keyboardGrabbed = true; }, K::NoTextbox},
        {"not editable", [](auto& t) { t.fields->focused->isEditable = false; }, K::NoTextbox},
        {"text too long to read", [](auto& t) { t.fields->focused->textRead = false; }, K::NoTextbox},
        {"selection outside the text", [](auto& t) { t.fields->focused->selection = platform::TextRange{10, 40}; },
         K::NoTextbox},
        {"terminal window", [](auto& t) { t.windows->window = window(7, kEditorPid, "XTerm"); }, K::NoTextbox},
        {"terminal role", [](auto& t) { t.fields->focused->role = "terminal"; }, K::NoTextbox},
        {"no active window", [](auto& t) { t.windows->window.reset(); }, K::NoTextbox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp() leaves this flag alone, so without the line the first case would make the later
        // ones fail with Accessibility.
        accessibility = true;
        c.setUp(*this);
        // Made after the case has changed the fakes, so the object meets the spoiled state from
        // its first call.
        auto textboxes = make();
        const auto result = capture(*textboxes);
        ASSERT_TRUE(std::holds_alternative<WritingDestinationError::Kind>(result));
        EXPECT_EQ(std::get<WritingDestinationError::Kind>(result), c.kind);
    }
}

TEST_F(WritingDesktopTextboxesTest, OwnWindowInFrontCapturesTheAppThatHadTheFocusBefore) {
    auto textboxes = make();
    // Has to come before the focus event, as the fake drops events that nobody listens to.
    textboxes->trackApplications();
    fields->change(platform::TextFieldChange::Focus, kEditorPid);  // the user worked in the editor
    windows->window = window(9, kOwnPid, "tavi-zorvik");            // then opened the writing window
    // This makes readFocused() come back empty, while readLastFocused() still answers for the
    // editor's pid.
    fields->windowActive = false;  // the editor's window no longer reports a focused element
    const auto result = capture(*textboxes);
    ASSERT_TRUE(std::holds_alternative<WritingDestination>(result));
    EXPECT_EQ(std::get<WritingDestination>(result).pid, kEditorPid);
}

// A lookup that finds no field looks again every 0.1 s for a second: the
// field of a toolkit that had lost its focus to the hotkey's keyboard grab
// is found once it has it back; a window without one fails after the second.
TEST_F(WritingDesktopTextboxesTest, LookupFindingNoFieldLooksAgainForASecond) {
    // Lookups 1 to 3 find nothing and the fourth finds the field. The three pauses of 0.1 s
    // between them make up the 0.3 s expected below.
    fields->readsWithoutFocus = 3;
    auto textboxes = make();
    auto start = clock.monotonicNow();
    const auto found = capture(*textboxes);
    ASSERT_TRUE(std::holds_alternative<WritingDestination>(found));
    EXPECT_EQ(std::get<WritingDestination>(found).originalText, "Dear team, thanks");
    EXPECT_EQ(fields->focusedReads, 4);
    EXPECT_NEAR(std::chrono::duration<double>(clock.monotonicNow() - start).count(), 0.3, 0.06);

    // The fake compares the running total with readsWithoutFocus, so the count starts again for
    // the second measurement.
    fields->focusedReads = 0;
    // Far more than the lookups that fit into one second, so the field never appears before the
    // search gives up.
    fields->readsWithoutFocus = 1000;
    start = clock.monotonicNow();
    EXPECT_EQ(std::get<WritingDestinationError::Kind>(capture(*textboxes)), WritingDestinationError::Kind::NoTextbox);
    // Ten pauses of 0.1 s fill the second; the range leaves room for a lookup at either end of it.
    EXPECT_GE(fields->focusedReads, 10);
    EXPECT_LE(fields->focusedReads, 12);
    EXPECT_NEAR(std::chrono::duration<double>(clock.monotonicNow() - start).count(), 1.0, 0.15);
}

// A tab is remembered only if exactly one is selected; with none or two there is no telling which
// one holds the field, and the capture goes on without a tab. The untitled page still yields "t2",
// so an empty page title does not lose the tab.
TEST_F(WritingDesktopTextboxesTest, CaptureRemembersTheOneTabThatShows) {
    using platform::WindowTabs;
    const auto twoSelected = [] {
        WindowTabs w = FakeBrowserTabs::window(3, 1);
        // The first of the three tabs is selected already, so this makes two.
        w.tabs[2].isSelected = true;  // a second tab bar
        return w;
    };
    const auto untitledPage = [] {
        WindowTabs w = FakeBrowserTabs::window(2, 2);
        w.pageTitle.clear();
        w.pageAddress.reset();
        return w;
    };
    const struct Case {
        const char* name;
        std::optional<WindowTabs> tabs;
        std::optional<QString> title;
        std::optional<QString> address;
    } cases[] = {
        {"no tab bar", std::nullopt, std::nullopt, std::nullopt},
        {"the second of two tabs", FakeBrowserTabs::window(2, 2), "t2", "https://example.com/2"},
        {"no tab selected", FakeBrowserTabs::window(2, 0), std::nullopt, std::nullopt},
        {"two tab bars with a selected tab each", twoSelected(), std::nullopt, std::nullopt},
        {"a page without title or address", untitledPage(), "t2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tabs->tabs = c.tabs;
        tabs->reads.clear();
        auto textboxes = make();
        const auto d = std::get<WritingDestination>(capture(*textboxes));
        ASSERT_EQ(d.browserTab.has_value(), c.title.has_value());
        // Exactly one read per capture, asked for the captured field's own element. The list is
        // cleared for each case, so the comparison covers this capture alone.
        EXPECT_EQ(tabs->reads, (QList<platform::TextElement>{fields->focused->element}));
        if (!c.title) continue;
        EXPECT_EQ(d.browserTab->title, *c.title);
        EXPECT_EQ(d.browserTab->address, c.address);
    }
}

// Capture happens on tab 1, then the user moves to userTab. The insertion has to select tab 1,
// paste, and select the user's tab again, which is why the expected list holds two selections, or
// none if the user never left.
TEST_F(WritingDesktopTextboxesTest, CapturedTabShowsAgainForThePasteThenTheUsersTabComesBack) {
    using platform::TextElement;
    const struct Case {
        const char* name;
        int userTab;            // the tab the user went to after capture
        int readsBeforeSwitch;  // how late the browser switches
        QList<TextElement> selects;
        int tabAfter;
        int unansweredReads = 0;  // reads the busy browser leaves unanswered at the paste
    } cases[] = {
        {"the user stayed on the tab", 1, 0, {}, 1},
        {"the user went to another tab", 2, 0, {FakeBrowserTabs::tab(1), FakeBrowserTabs::tab(2)}, 2},
        {"the browser switches late", 3, 4, {FakeBrowserTabs::tab(1), FakeBrowserTabs::tab(3)}, 3},
        {"the browser answers late", 2, 0, {FakeBrowserTabs::tab(1), FakeBrowserTabs::tab(2)}, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the original text back, which the previous case's paste replaced. The tabs and the
        // recorded keys are not part of SetUp() and are reset below.
        SetUp();
        tabs->tabs = FakeBrowserTabs::window(3, 1);
        tabs->readsBeforeSwitch = c.readsBeforeSwitch;
        tabs->selects.clear();
        input->keys.clear();
        auto textboxes = make();
        const auto d = std::get<WritingDestination>(capture(*textboxes));
        // Comes after the capture, so the destination remembers tab 1 while the browser shows the
        // user's tab.
        tabs->show(FakeBrowserTabs::tab(c.userTab));
        tabs->unansweredReads = c.unansweredReads;
        // The paste goes out only while the captured tab shows.
        bool shownAtPaste = false;
        // Looks at the tab at the moment of the key press; afterwards the user's tab is back and
        // the order could no longer be seen.
        input->beforePaste = [&] { shownAtPaste = tabs->tabs->selected()->element == FakeBrowserTabs::tab(1); };
        EXPECT_EQ(insert(*textboxes, d, "everyone"), std::nullopt);
        EXPECT_TRUE(shownAtPaste);
        EXPECT_EQ(fields->focused->text, "Dear everyone, thanks");
        EXPECT_EQ(tabs->selects, c.selects);
        while (tabs->pending) runTask(tabs->readTabs({}));  // a late switch back lands later
        EXPECT_EQ(tabs->tabs->selected()->element, FakeBrowserTabs::tab(c.tabAfter));
    }
    // The hook refers to a variable of the loop body that no longer exists, so it must not stay
    // set.
    input->beforePaste = nullptr;
}

// Two kinds of failure are kept apart: a tab or window that is gone gives BrowserTabUnavailable,
// one that exists but can't be brought to the front gives Focus. In both, the insertion stops
// before the clipboard is written and before a key is sent.
TEST_F(WritingDesktopTextboxesTest, CapturedTabGoneOrNotShownKeepsTheDraft) {
    using K = WritingDestinationError::Kind;
    const struct Case {
        const char* name;
        std::function<void(FakeBrowserTabs&)> change;
        K kind;
        double waited;  // seconds after activation
    } cases[] = {
        {"the tab was closed", [](auto& t) { t.tabs->tabs.removeFirst(); }, K::BrowserTabUnavailable, 0},
        // Asked again at the tab poll's pace first, as a busy browser may answer late.
        {"the window was closed", [](auto& t) { t.tabs.reset(); }, K::BrowserTabUnavailable, 14 * 0.1},
        {"the browser refuses to switch", [](auto& t) { t.refuseSelect = true; }, K::Focus, 0},
        {"the browser never switches", [](auto& t) { t.readsBeforeSwitch = -1; }, K::Focus, 15 * 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        *tabs = FakeBrowserTabs();
        tabs->tabs = FakeBrowserTabs::window(2, 1);
        input->keys.clear();
        auto textboxes = make();
        const auto d = std::get<WritingDestination>(capture(*textboxes));
        ASSERT_TRUE(d.browserTab);
        // The user's tab is the last of the two, so it is still the last one after a case removes
        // the first. The check at the end of the loop relies on that.
        tabs->show(FakeBrowserTabs::tab(2));
        c.change(*tabs);
        const auto before = clipboard->items;
        const auto start = clock.monotonicNow();
        EXPECT_EQ(insert(*textboxes, d, "everyone"), c.kind);
        const double waited = std::chrono::duration<double>(clock.monotonicNow() - start).count();
        // The 0.3 s pass in each case, as the wait after activation. A closed window takes 0.3 +
        // 1.4 = 1.7 s, a browser that never switches 0.3 + 1.5 = 1.8 s, and a closed tab or a
        // refusal adds nothing.
        EXPECT_NEAR(waited, 0.3 + c.waited, 0.01);
        EXPECT_TRUE(input->keys.isEmpty());
        EXPECT_EQ(fields->focused->text, "Dear team, thanks");
        EXPECT_EQ(clipboard->items, before);
        // The user's tab is left as it is.
        if (tabs->tabs) {
            EXPECT_EQ(tabs->tabs->selected()->element, tabs->tabs->tabs.last().element);
        }
    }
    EXPECT_EQ(WritingDestinationError(K::BrowserTabUnavailable).what(),
              std::string("The original browser tab is no longer available. Your draft is saved and ready to copy."));
}

// An editor's document tabs are no browser tabs: one that is gone is a textbox
// that cannot be brought back.
TEST_F(WritingDesktopTextboxesTest, EditorTabGoneIsNoBrowserTab) {
    tabs->tabs = FakeBrowserTabs::window(2, 1);
    // The missing page address is what sets this apart from a browser window. With an address, the
    // same vanished window gives BrowserTabUnavailable instead of Focus.
    tabs->tabs->pageAddress.reset();
    auto textboxes = make();
    const auto d = std::get<WritingDestination>(capture(*textboxes));
    tabs->tabs.reset();  // the user closed the window
    EXPECT_EQ(insert(*textboxes, d, "everyone"), WritingDestinationError::Kind::Focus);
    EXPECT_TRUE(input->keys.isEmpty());
}

TEST_F(WritingDesktopTextboxesTest, PasteReplacesTheSelectionAndPutsTheClipboardBack) {
    auto textboxes = make();
    const auto d = std::get<WritingDestination>(capture(*textboxes));
    const auto before = clipboard->items;
    // The insertion has to select the captured range again. Pasting at the caret as it is now
    // would give "everyoneDear team, thanks".
    fields->focused->selection.reset();  // the user clicked elsewhere in the field meanwhile
    fields->focused->caret = 0;
    EXPECT_EQ(insert(*textboxes, d, "everyone"), std::nullopt);
    EXPECT_EQ(fields->focused->text, "Dear everyone, thanks");
    ASSERT_EQ(input->keys.size(), 1);
    EXPECT_EQ(input->keys[0].first.keysym, 0x76u);  // Ctrl+V, not marked as our own
    EXPECT_FALSE(input->keys[0].second);
    EXPECT_EQ(clipboard->items, before);
    // The window captured with the field is activated before anything else is, so that the keys go
    // there.
    EXPECT_EQ(windows->activated.first(), 7u);
}

// An empty range goes through insertText(), which needs neither a key press nor the clipboard. The
// same field with a selection gets a paste instead.
TEST_F(WritingDesktopTextboxesTest, AtACaretTheFieldsEditableTextTakesTheDraft) {
    fields->focused->selection.reset();
    fields->focused->caret = 5;
    auto textboxes = make();
    const auto d = std::get<WritingDestination>(capture(*textboxes));
    const auto before = clipboard->items;
    EXPECT_EQ(insert(*textboxes, d, "dear "), std::nullopt);
    EXPECT_EQ(fields->focused->text, "Dear dear team, thanks");
    EXPECT_TRUE(input->keys.isEmpty());
    EXPECT_EQ(clipboard->items, before);
}

// The change falls between capture and insert. Keyboard focus in the wrong place gives Focus, a
// field that differs from the captured one gives Changed. A single "!" at the end, outside the
// range to replace, is enough for that, as the range is only meaningful in the text it was taken
// from.
TEST_F(WritingDesktopTextboxesTest, NothingIsPastedWhenTheDestinationIsNoLongerTheFocus) {
    using K = WritingDestinationError::Kind;
    struct Case {
        const char* name;
        std::function<void(WritingDesktopTextboxesTest&)> change;
        K kind;
    } cases[] = {
        // The window manager did not bring the destination back: another app keeps the keyboard.
        {"another window in front", [](auto& t) { t.windows->window = window(8, 777, "Gedit"); }, K::Focus},
        {"a terminal in front", [](auto& t) { t.windows->window = window(8, kEditorPid, "XTerm"); }, K::Focus},
        {"the user typed meanwhile", [](auto& t) { t.fields->focused->text = "Dear team, thanks!"; }, K::Changed},
        {"turned into a password field", [](auto& t) { t.fields->focused->isPasswordRole = true; }, K::Changed},
        {"accessibility switched off", [](auto& t) { t.accessibility = false; }, K::Accessibility},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        input->keys.clear();
        accessibility = true;
        auto textboxes = make();
        const auto d = std::get<WritingDestination>(capture(*textboxes));
        const auto before = clipboard->items;
        const QString text = fields->focused->text;
        c.change(*this);
        EXPECT_EQ(insert(*textboxes, d, "everyone"), c.kind);
        EXPECT_TRUE(input->keys.isEmpty());
        EXPECT_EQ(clipboard->items, before);
    }
}

TEST_F(WritingDesktopTextboxesTest, FocusLostRightBeforeTheKeysKeepsTheDraft) {
    // The user clicks into another app while the draft goes onto the clipboard.
    class SwitchingClipboard final : public platform::Clipboard {
    public:
        SwitchingClipboard(FakeClipboard& inner, std::function<void()> onSet) : inner_(inner), onSet_(std::move(onSet)) {}
        platform::ClipboardSnapshot snapshot() override { return inner_.snapshot(); }
        quint64 setText(const QString& text) override {
            const quint64 token = inner_.setText(text);
            // Runs after the draft is on the clipboard and before the caller gets its token, so
            // the window changes in the gap between the clipboard write and the key press.
            onSet_();
            return token;
        }
        bool holds(quint64 token) override { return inner_.holds(token); }
        bool restore(const platform::ClipboardSnapshot& s, quint64 token) override { return inner_.restore(s, token); }

    private:
        FakeClipboard& inner_;
        std::function<void()> onSet_;
    };
    // Closes the route through insertText(), so the draft has to go over the clipboard, where the
    // hook waits.
    fields->focused->canInsertText = false;
    auto textboxes = make(nullptr, std::make_shared<SwitchingClipboard>(
                                       *clipboard, [this] { windows->window = window(8, 777, "Gedit"); }));
    const auto d = std::get<WritingDestination>(capture(*textboxes));
    const auto before = clipboard->items;
    // The focus is checked again after the clipboard was written. By then the draft is on the
    // clipboard, so this failure also has to restore what the user had copied.
    EXPECT_EQ(insert(*textboxes, d, "everyone"), WritingDestinationError::Kind::Focus);
    EXPECT_TRUE(input->keys.isEmpty());
    EXPECT_EQ(fields->focused->text, "Dear team, thanks");
    EXPECT_EQ(clipboard->items, before);
}

// A field that answers yes to an insertion through its editable text and
// changes nothing (a browser's page): the checked paste puts the draft in,
// once. One whose text changed otherwise meanwhile gets no paste.
TEST_F(WritingDesktopTextboxesTest, AnInsertionWithoutEffectFallsBackToThePaste) {
    fields->focused->selection.reset();
    fields->focused->caret = 5;
    fields->insertsLate = true;  // takes it, shows nothing
    auto textboxes = make();
    auto d = std::get<WritingDestination>(capture(*textboxes));
    const auto before = clipboard->items;
    EXPECT_EQ(insert(*textboxes, d, "dear "), std::nullopt);
    // The draft appears once because the stored late insertion never runs, so this text comes from
    // the paste alone.
    EXPECT_EQ(fields->focused->text, "Dear dear team, thanks");
    EXPECT_EQ(input->keys.size(), 1);
    EXPECT_EQ(clipboard->items, before);

    // The field shows something else after the insertion: the draft may be on its way.
    SetUp();
    fields->focused->selection.reset();
    fields->focused->caret = 5;
    input->keys.clear();
    auto other = make();
    d = std::get<WritingDestination>(capture(*other));
    // Drops the edit stored by the first half, so nothing from it can reach the new field.
    fields->lateInsertion = nullptr;
    input->beforePaste = nullptr;
    fields->insertsLate = true;
    // The text is neither the original nor the expected "Dear dear team, thanks". It is set inside
    // insertText(), so the first read afterwards already shows it. A paste on top could put the
    // draft in twice.
    fields->onInsert = [this] { fields->focused->text = QStringLiteral("Dear dea team, thanks"); };
    EXPECT_EQ(insert(*other, d, "dear "), WritingDestinationError::Kind::InsertionUnverified);
    EXPECT_TRUE(input->keys.isEmpty()) << "a paste followed an insertion that changed the field";
}

TEST_F(WritingDesktopTextboxesTest, ClipboardChangedMeanwhileOrSecretIsLeftAlone) {
    // Another program copies while the paste is confirmed.
    {
        // The block ends this object before the second half sets up the shared fakes again.
        auto textboxes = make();
        const auto d = std::get<WritingDestination>(capture(*textboxes));
        // The other program's copy arrives after the paste but before the insertion is finished.
        // Restoring the old contents then would wipe out what was just copied.
        input->afterPaste = [this] { clipboard->otherProgramSets({{"text/plain", "copied meanwhile"}}); };
        EXPECT_EQ(insert(*textboxes, d, "everyone"), std::nullopt);
        EXPECT_EQ(clipboard->items, (QList<QPair<QString, QByteArray>>{{"text/plain", "copied meanwhile"}}));
    }
    // A password manager's entry is never put back.
    SetUp();
    // SetUp() keeps hooks, and this one would replace the clipboard's contents in the second half
    // as well.
    input->afterPaste = nullptr;
    // The hint entry marks the contents as a secret, in the convention password managers use on
    // the clipboard.
    clipboard->items = {{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}};
    auto textboxes = make();
    const auto d = std::get<WritingDestination>(capture(*textboxes));
    EXPECT_EQ(insert(*textboxes, d, "everyone"), std::nullopt);
    // Neither the secret nor the draft stays.
    EXPECT_TRUE(clipboard->items.isEmpty());
}

TEST_F(WritingDesktopTextboxesTest, UnconfirmedPasteFailsAfterTwentyReadsAndRestoresTheClipboard) {
    auto textboxes = make();
    const auto d = std::get<WritingDestination>(capture(*textboxes));
    const auto before = clipboard->items;
    // The key press still reports success, so the failure can only come from reading the field.
    input->pastes = false;  // an application that never shows the paste
    const auto start = clock.monotonicNow();
    EXPECT_EQ(insert(*textboxes, d, "everyone"), WritingDestinationError::Kind::InsertionUnverified);
    const double waited = std::chrono::duration<double>(clock.monotonicNow() - start).count();
    // The 0.3 s after activation plus twenty reads 0.1 s apart make 2.3 s; the tolerance allows
    // about one read more or less.
    EXPECT_NEAR(waited, 0.3 + 20 * 0.1, 0.11);
    EXPECT_EQ(clipboard->items, before);
}

TEST_F(WritingDesktopTextboxesTest, ThirdApplicationInFrontIsBroughtBackAfterwards) {
    // A window manager that raises what is activated.
    class RaisingWindows final : public platform::ActiveWindow {
    public:
        std::optional<WindowInfo> current() override { return front; }
        // Unlike a request that is merely recorded, this one changes what current() returns, so
        // the code sees the window it asked for in front. Id 7 is the editor, and other ids stand
        // for the third application.
        bool activate(quint64 id) override {
            activated << id;
            front = id == 7 ? window(7, kEditorPid, "Mousepad") : window(id, 555, "Gimp");
            return true;
        }
        std::optional<WindowInfo> front;
        QList<quint64> activated;
    };
    auto textboxes = make();
    // Captured with one object and inserted with another below: the destination carries what the
    // insertion needs and is not tied to the object that made it.
    const auto d = std::get<WritingDestination>(capture(*textboxes));
    auto wm = std::make_shared<RaisingWindows>();
    wm->front = window(3, 555, "Gimp");  // the user went on in another app while the draft was written
    auto other = make(wm);
    EXPECT_EQ(insert(*other, d, "everyone"), std::nullopt);
    EXPECT_EQ(fields->focused->text, "Dear everyone, thanks");
    // The order matters: 7 brings the editor forward for the paste, then 3 returns the user to the
    // window that was in front before.
    EXPECT_EQ(wm->activated, (QList<quint64>{7, 3}));
}

}  // namespace
