/*
 * Checks which keys are taken while a suggestion shows, how the accepted words are typed, and
 * which applications get no completions. In the tap tests a press goes into the fake watcher,
 * which returns whether the press was taken from the application, and the tap reports an Event
 * through its callback. A taken press is then kept or replayed once, by whoever receives the event
 * or by the tap itself if an answer was set beforehand. The inserter and exclusion tests call
 * static functions and share no state with the tap.
 */
#include "autocomplete/AutocompleteExclusions.h"
#include "autocomplete/AutocompleteInserter.h"
#include "autocomplete/AutocompleteKeyTap.h"

#include "support/FakeTextLayer.h"

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using Event = AutocompleteKeyTap::Event;

namespace {

// Keysyms, which name the symbol on a key. The tap's accept-all setting and the watcher's kept and
// replayed lists hold keycodes instead.
constexpr quint32 kTab = 0xff09;
constexpr quint32 kEscape = 0xff1b;
constexpr quint32 kGrave = 0x60;

class KeyTapTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so each test begins with a running
    // tap.
    void SetUp() override { ASSERT_TRUE(tap.start()); }

    std::shared_ptr<FakeKeyWatcher> watcher = std::make_shared<FakeKeyWatcher>();
    QList<Event> events;
    // Declared after events, which its callback appends to: the tap is then destroyed first and
    // cannot report into a list that is gone.
    AutocompleteKeyTap tap{watcher, [this](Event e) { events << e; }};
};

TEST_F(KeyTapTest, TakesTabEscapeAndTheAcceptAllKeyOnlyWhileASuggestionShows) {
    EXPECT_FALSE(watcher->press(FakeKeyWatcher::key(kTab, QStringLiteral("\t"))));
    EXPECT_FALSE(watcher->press(FakeKeyWatcher::key(kEscape)));
    // Keys that pass are reported as typed with the text they carry; Escape carries none.
    EXPECT_EQ(events, (QList<Event>{Event::typed(QStringLiteral("\t")), Event::typed({})}));
    events.clear();

    // The first value says that a suggestion shows, the second is the keycode that accepts all of
    // it, or nullopt for no such key.
    tap.setConfiguration({true, AutocompleteKeyTap::kAcceptAllKeyCode});
    EXPECT_TRUE(watcher->press(FakeKeyWatcher::key(kTab, QStringLiteral("\t"))));
    EXPECT_TRUE(watcher->press(FakeKeyWatcher::key(kGrave, QStringLiteral("`"))));
    EXPECT_TRUE(watcher->press(FakeKeyWatcher::key(kEscape)));
    EXPECT_FALSE(watcher->press(FakeKeyWatcher::key('a', QStringLiteral("a"))));
    // Shift+Tab and Control+Tab belong to the application.
    EXPECT_FALSE(watcher->press(FakeKeyWatcher::key(kTab, {}, platform::KeyCombination::Shift)));
    // The numbers identify taken presses, counted from 1. The two presses that passed earlier used
    // none up.
    EXPECT_EQ(events, (QList<Event>{Event::accept(1), Event::acceptAll(2), Event::dismiss(3),
                                    Event::typed(QStringLiteral("a")), Event::typed({})}));
    events.clear();

    // Hiding the suggestion gives up the taken keys within the call, so the very next Tab passes.
    tap.setSuggestionVisible(false);
    EXPECT_TRUE(watcher->taken.isEmpty());
    EXPECT_FALSE(watcher->press(FakeKeyWatcher::key(kTab, QStringLiteral("\t"))));
    EXPECT_EQ(events, QList<Event>{Event::typed(QStringLiteral("\t"))});
}

TEST_F(KeyTapTest, WithTheAcceptAllKeyOffItAlwaysPasses) {
    // The suggestion does show here, so only the missing keycode lets the key through.
    tap.setConfiguration({true, std::nullopt});
    EXPECT_FALSE(watcher->press(FakeKeyWatcher::key(kGrave, QStringLiteral("`"))));
    EXPECT_EQ(events, QList<Event>{Event::typed(QStringLiteral("`"))});
}

TEST_F(KeyTapTest, PointerPressesAreReported) {
    platform::WatchedKey click;
    click.kind = platform::WatchedKey::Kind::PointerButton;
    watcher->press(click);
    EXPECT_EQ(events, QList<Event>{Event::pointer()});
}

TEST_F(KeyTapTest, StopGivesTheKeysBackClearsVisibilityAndKeepsTheAcceptAllKey) {
    tap.setConfiguration({true, 49});
    ASSERT_FALSE(watcher->taken.isEmpty());
    tap.stop();
    tap.stop();  // a second stop does nothing
    EXPECT_FALSE(watcher->running);
    EXPECT_TRUE(watcher->taken.isEmpty());
    // The keycode 49 outlives the stop while visibility does not, which is why the restart below
    // takes nothing.
    EXPECT_EQ(tap.configuration(), (AutocompleteKeyTap::Configuration{false, 49u}));

    // Restarting takes nothing until a suggestion shows again.
    ASSERT_TRUE(tap.start());
    EXPECT_TRUE(watcher->taken.isEmpty());
}

TEST_F(KeyTapTest, EachTakenPressIsKeptOrGivenBackOnce) {
    tap.setConfiguration({true, 49});
    for (const quint32 keysym : {kTab, kEscape, kGrave, kTab}) ASSERT_TRUE(watcher->press(FakeKeyWatcher::key(keysym)));
    ASSERT_EQ(events.size(), 4);
    EXPECT_TRUE(tap.replay(events[0]));
    EXPECT_TRUE(tap.keep(events[1]));
    EXPECT_TRUE(tap.replay(events[2]));
    // Tab has keycode 23 and the accept-all key 49, both given back to the application; Escape, 9,
    // was kept from it.
    EXPECT_EQ(watcher->replayed, (QList<quint32>{23, 49}));
    EXPECT_EQ(watcher->kept, QList<quint32>{9});
    // A press answered already, or none at all, is not answered again.
    EXPECT_FALSE(tap.replay(events[0]));
    EXPECT_FALSE(tap.keep(events[1]));
    // An event made without a number belongs to no taken press, so there is nothing to give back.
    EXPECT_FALSE(tap.replay(Event::accept()));
    tap.stop();
    // The fourth press was never answered, but stopping ends the chance to answer it.
    EXPECT_FALSE(tap.replay(events[3]));
}

// With a ready answer the tap settles a taken press on the watcher's thread:
// kept, keys given back, words typed, before any other thread runs. Anything
// that makes the answer doubtful leaves the press held for the manager.
TEST(KeyTapAnswer, ATakenPressIsAnsweredAtOnceOnlyWhileTheAnswerHolds) {
    // Built anew for each case, so no press, answer or window carries over. The tap comes last
    // because it is made from the members above it, and its last argument reads focusChanges at
    // the time of the call.
    struct Desk {
        std::shared_ptr<FakeKeyWatcher> watcher = std::make_shared<FakeKeyWatcher>();
        std::shared_ptr<FakeActiveWindow> desktop = std::make_shared<FakeActiveWindow>();
        std::shared_ptr<FakeSyntheticInput> input = std::make_shared<FakeSyntheticInput>();
        quint64 focusChanges = 3;  // announced so far
        QList<Event> events;
        AutocompleteKeyTap tap{watcher, [this](Event e) { events << e; }, input, [this] { return focusChanges; }};
    };
    struct Case {
        const char* name;
        quint32 keysym;
        // Runs after the answer is set and before the key goes down, which is when an answer can
        // go stale.
        std::function<void(Desk&)> between;
        QString typed;  // "-": left to the manager
    };
    const auto none = [](Desk&) {};
    const Case cases[] = {
        {"Tab", kTab, none, QStringLiteral("the")},
        {"accept-all key", kGrave, none, QStringLiteral("the quick fox")},
        {"Escape", kEscape, none, QString()},
        {"a key the manager has not seen yet", kTab,
         [](Desk& d) { d.watcher->press(FakeKeyWatcher::key('t', QStringLiteral("t"))); }, QStringLiteral("-")},
        {"a click the manager has not seen yet", kTab,
         [](Desk& d) {
             platform::WatchedKey click;
             click.kind = platform::WatchedKey::Kind::PointerButton;
             d.watcher->press(click);
         },
         QStringLiteral("-")},
        {"a focus change on its way to the manager", kTab, [](Desk& d) { ++d.focusChanges; }, QStringLiteral("-")},
        {"another window in front", kTab, [](Desk& d) { d.desktop->window->id = 8; }, QStringLiteral("-")},
        {"hidden and shown again without a new answer", kTab,
         [](Desk& d) {
             d.tap.setSuggestionVisible(false);
             d.tap.setSuggestionVisible(true);
         },
         QStringLiteral("-")},
        {"the answer taken back", kTab, [](Desk& d) { d.tap.clearAnswer(); }, QStringLiteral("-")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.desktop->window = platform::WindowInfo{7, 4242};
        // Gives the watcher sight of the window in front, which the tap compares with the window
        // named in the answer.
        d.watcher->desktop = d.desktop;
        ASSERT_TRUE(d.tap.start());
        d.watcher->press(FakeKeyWatcher::key('a', QStringLiteral("a")));  // press 1, seen by the manager
        d.tap.setConfiguration({true, AutocompleteKeyTap::kAcceptAllKeyCode});
        // Answer 5 holds as long as press 1 is the last one, 3 focus changes were announced and
        // window 7 is in front. "the" goes with Tab, the longer text with the accept-all key. One
        // more key, a fourth focus change or window 8 breaks the match.
        d.tap.setAnswer({5, 1, 3, 7, QStringLiteral("the"), QStringLiteral("the quick fox")});
        c.between(d);
        ASSERT_TRUE(d.watcher->press(FakeKeyWatcher::key(c.keysym)));
        const Event& e = d.events.last();
        if (c.typed == QStringLiteral("-")) {
            // Zero means that the tap gave no answer. The press is still held, nothing was typed
            // and the suggestion stays visible, so the receiver of the event can decide.
            EXPECT_EQ(e.answered, 0u);
            EXPECT_EQ(d.watcher->held.size(), 1);
            EXPECT_TRUE(d.input->typed.isEmpty());
            EXPECT_TRUE(d.tap.configuration().suggestionVisible);
            continue;
        }
        EXPECT_EQ(e.answered, 5u);
        // For Escape this is empty: the press is answered and kept, with no words typed.
        EXPECT_EQ(e.text, c.typed);
        EXPECT_EQ(d.input->typed.join(QString()), c.typed);
        EXPECT_TRUE(d.watcher->held.isEmpty());
        EXPECT_EQ(d.watcher->kept, QList<quint32>{d.watcher->keycodeFor(c.keysym)});
        // The keys are the application's again, and the answer was used up.
        EXPECT_TRUE(d.watcher->taken.isEmpty());
        EXPECT_FALSE(d.tap.configuration().suggestionVisible);
        // Showing the suggestion again makes Tab a taken key once more but brings no answer back,
        // so this press is left to the manager.
        d.tap.setSuggestionVisible(true);
        ASSERT_TRUE(d.watcher->press(FakeKeyWatcher::key(kTab)));
        EXPECT_EQ(d.events.last().answered, 0u);
    }
}

TEST(KeyTapStart, StaysStoppedWhenTheDesktopCannotWatchKeys) {
    auto watcher = std::make_shared<FakeKeyWatcher>();
    // Starting then reports failure and leaves the tap not running, so callers have to look at the
    // result.
    watcher->available = false;
    AutocompleteKeyTap tap(watcher, [](Event) {});
    EXPECT_FALSE(tap.start());
    EXPECT_FALSE(tap.isRunning());
}

TEST(AutocompleteInserter, ChunksNeverSplitACharacter) {
    const QString forty(40, u'a');
    const QString family = QStringLiteral("👨‍👩‍👧");  // 8 units, one character
    struct Case {
        QString text;
        QList<int> sizes;
    };
    // Sizes are in UTF-16 units. A text of exactly 16 leaves no empty chunk behind, and an empty
    // text gives none at all. "ab" and one family make 10; a second family would make 18, so it
    // starts the next chunk.
    const Case cases[] = {
        {forty, {16, 16, 8}},
        {QString(16, u'x'), {16}},
        {QString(), {}},
        {QStringLiteral("😀").repeated(9), {16, 2}},  // 2 units each: 8 per chunk
        {QStringLiteral("ab") + family + family, {10, 8}},
        {QStringLiteral("e\u0301").repeated(9), {16, 2}},  // a letter with its combining accent stays whole
    };
    for (const auto& c : cases) {
        const QStringList chunks = AutocompleteInserter::chunks(c.text, 16);
        QList<int> sizes;
        for (const auto& chunk : chunks) sizes << int(chunk.size());
        EXPECT_EQ(sizes, c.sizes) << c.text.toStdString();
        EXPECT_EQ(chunks.join(QString()), c.text);
    }
    // A character longer than the limit is a chunk of its own.
    EXPECT_EQ(AutocompleteInserter::chunks(QStringLiteral("a") + family + QStringLiteral("b"), 4),
              (QStringList{QStringLiteral("a"), family, QStringLiteral("b")}));
}

TEST(AutocompleteInserter, TypesInChunksOfSixteenAndGoesOnPastAFailure) {
    FakeSyntheticInput input;
    EXPECT_TRUE(AutocompleteInserter::type(input, QString(20, u'k')));
    // 20 units go in as 16 and then 4, in order.
    EXPECT_EQ(input.typed, (QStringList{QString(16, u'k'), QString(4, u'k')}));
    input.available = false;
    // A failure to type shows only in the return value.
    EXPECT_FALSE(AutocompleteInserter::type(input, QStringLiteral("more")));
}

TEST(AutocompleteExclusions, Allows) {
    const QSet<QString> userDisabled{QStringLiteral("Thunderbird")};
    const std::optional<QString> own = QStringLiteral("Tavi Zorvik");
    struct Case {
        std::optional<QString> id;
        bool allowed;
    };
    // A missing or empty id is refused, as are the program's own id, the built-in entries and
    // those the user disabled. The user's entry is written with a capital and still matches the
    // lower-case id.
    const Case cases[] = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral("Tavi Zorvik"), false},
        {QStringLiteral("jetbrains-idea"), false},
        {QStringLiteral("Gnome-terminal"), false},
        {QStringLiteral("org.wezfurlong.wezterm"), false},
        {QStringLiteral("KeePassXC"), false},
        {QStringLiteral("Code"), false},
        {QStringLiteral("Remmina"), false},
        {QStringLiteral("thunderbird"), false},
        {QStringLiteral("Mousepad"), true},
        {QStringLiteral("firefox"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutocompleteExclusions::allows(c.id, own, userDisabled), c.allowed) << c.id.value_or("none").toStdString();
    }
    EXPECT_TRUE(AutocompleteExclusions::isBuiltIn(QStringLiteral("jetbrains-pycharm")));
    // Refused above through the user's set alone, so it must not count as built in.
    EXPECT_FALSE(AutocompleteExclusions::isBuiltIn(QStringLiteral("thunderbird")));
}

}  // namespace
