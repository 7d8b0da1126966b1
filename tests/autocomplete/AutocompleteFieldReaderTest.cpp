/*
 * Checks what the reader gets from the focused text field before a completion is made: the text
 * before the caret, the caret's rectangle, the font, and whether the field can be completed at
 * all. Tests put a TextFieldReading into the fake platform and call read, which gives a snapshot
 * or nothing. The geometry test hands its readings straight to the static caretAndFont, so the
 * method chosen can be checked by name. The browser test relies on what the reader remembers
 * between calls, so the order of its reads matters.
 */
#include "autocomplete/AutocompleteFieldReader.h"

#include "support/FakePlatform.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using platform::TextFieldReading;

namespace {

class FieldReaderTest : public ::testing::Test {
protected:
    // Runs the asynchronous read to its end and returns its result. With improve left false the
    // reader asks for no accessibility switch, even for a browser.
    std::optional<AutocompleteFieldSnapshot> read(bool improve = false) {
        return runTask(reader.read(app, improve));
    }

    FakePlatform platform;
    // Built from the fakes inside platform, so platform has to be declared first: members are
    // initialised in declaration order.
    AutocompleteFieldReader reader{platform.textFields, platform.accessibility};
    AutocompleteFieldReader::Application app{4242, QStringLiteral("Mousepad"), QStringLiteral("Mousepad")};
};

TEST_F(FieldReaderTest, ReadsTextBeforeTheCaretWithTheCaretAfterThePreviousCharacter) {
    auto field = FakeTextFields::field(QStringLiteral("Dear Ann, thanks for the notes\nsee you"));
    field.caret = 12;  // after "Dear Ann, th"
    field.previousCharacterBox = QRectF(190, 107, 7, 16);
    platform.textFields->focused = field;

    const auto s = read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->textBeforeCaret, QStringLiteral("Dear Ann, th"));
    // The caret begins at the right edge of the previous character's box, 190 + 7 = 197. It is 1
    // wide and takes the box's top and height.
    EXPECT_EQ(s->caret, QRectF(197, 107, 1, 16));
    EXPECT_TRUE(s->caretIsCharacterBox);
    EXPECT_FALSE(s->caretAtLineEnd);  // "anks for the notes" follows
    EXPECT_FALSE(s->isEmpty);
    ASSERT_TRUE(s->font);
    EXPECT_EQ(s->font->family, QStringLiteral("Cantarell"));
    EXPECT_EQ(s->font->size, 11.0);
    EXPECT_EQ(s->windowTitle, QStringLiteral("Notes"));
    EXPECT_EQ(s->fieldFrame, QRectF(100, 100, 400, 30));
    EXPECT_EQ(s->bundleID, QStringLiteral("Mousepad"));
    EXPECT_EQ(s->element, field.element);
}

TEST_F(FieldReaderTest, UsesUtf16OffsetsSoAnEmojiCountsTwo) {
    auto field = FakeTextFields::field(QStringLiteral("ok 😀 go"));
    field.caret = 5;  // after the emoji: "ok " + 2 units
    platform.textFields->focused = field;
    const auto s = read();
    ASSERT_TRUE(s);
    // Counted in code points, 5 would also take in the space after the emoji; in UTF-16 units the
    // cut falls right behind it.
    EXPECT_EQ(s->textBeforeCaret, QStringLiteral("ok 😀"));
}

TEST_F(FieldReaderTest, GivesNothingForFieldsThatMustNotOrCannotBeCompleted) {
    struct Case {
        const char* name;
        // Applied to a finished reading, so a case can work from its values: the caret beyond the
        // text is 11 + 1 = 12 for "hello there".
        std::function<void(TextFieldReading&)> change;
    };
    // Each case spoils one property of a field that could otherwise be completed, so a failure
    // points at one check. The length 100'001 is one more than the reader's limit of 100'000.
    const Case cases[] = {
        {"password role", [](TextFieldReading& f) { f.isPasswordRole = true; }},
        {"keyboard held by another program", [](TextFieldReading& f) { f.keyboardGrabbed = true; }},
        {"not editable", [](TextFieldReading& f) { f.isEditable = false; }},
        {"no text", [](TextFieldReading& f) { f.hasText = false; }},
        {"too long", [](TextFieldReading& f) { f.length = 100'001; }},
        {"text not read", [](TextFieldReading& f) { f.textRead = false; }},
        {"selection", [](TextFieldReading& f) { f.selection = platform::TextRange{2, 5}; }},
        {"no caret", [](TextFieldReading& f) { f.caret = -1; }},
        {"caret beyond the text", [](TextFieldReading& f) { f.caret = f.length + 1; }},
    };
    for (const auto& c : cases) {
        auto field = FakeTextFields::field(QStringLiteral("hello there"));
        c.change(field);
        platform.textFields->focused = field;
        EXPECT_FALSE(read()) << c.name;
    }
    // The loop leaves its last field focused, so it has to be cleared for this check.
    platform.textFields->focused.reset();
    EXPECT_FALSE(read()) << "no focused element";
}

TEST_F(FieldReaderTest, AnEmptySelectionIsACaret) {
    auto field = FakeTextFields::field(QStringLiteral("hello"));
    // Start and end are both 5, so nothing is selected, unlike the range 2 to 5 that is refused
    // above.
    field.selection = platform::TextRange{5, 5};
    platform.textFields->focused = field;
    EXPECT_TRUE(read());
}

TEST_F(FieldReaderTest, EmptyAndPlaceholderFieldsAndLineEnds) {
    struct Case {
        QString text;
        std::optional<QString> placeholder;
        int caret;
        bool isEmpty;
        bool atLineEnd;
    };
    // A line end needs only blanks between the caret and the next break: caret 3 in "one   \ntwo"
    // qualifies, and U+2028 breaks a line as \n does. A text equal to its placeholder counts as
    // empty, yet with the caret at 0 the word still follows it, so that is no line end. "Search
    // more" merely begins with the placeholder and counts as typed text.
    const Case cases[] = {
        {QString(), std::nullopt, 0, true, true},
        {QStringLiteral("  \n "), std::nullopt, 1, true, true},
        {QStringLiteral("Search"), QStringLiteral("Search"), 0, true, false},
        {QStringLiteral("Search more"), QStringLiteral("Search"), 11, false, true},
        {QStringLiteral("one   \ntwo"), std::nullopt, 3, false, true},
        {QStringLiteral("one \u2028two"), std::nullopt, 3, false, true},
        // The text rules' own trim set: a tab is text, and a placeholder matches in either Unicode form.
        {QStringLiteral("\t"), std::nullopt, 1, false, true},
        {QStringLiteral("Cafe\u0301 "), QStringLiteral("Caf\u00e9"), 0, true, false},
        {QStringLiteral("one\u00a0\u00a0\ntwo"), std::nullopt, 3, false, true},
    };
    for (const auto& c : cases) {
        auto field = FakeTextFields::field(c.text);
        field.placeholder = c.placeholder;
        field.caret = c.caret;
        platform.textFields->focused = field;
        const auto s = read();
        ASSERT_TRUE(s) << c.text.toStdString();
        EXPECT_EQ(s->isEmpty, c.isEmpty) << c.text.toStdString();
        EXPECT_EQ(s->caretAtLineEnd, c.atLineEnd) << c.text.toStdString();
    }
}

TEST_F(FieldReaderTest, CaretMethodsAndPlausibility) {
    // The right edge is at 500, which the two cases about the 24 tolerance are measured from.
    const QRectF field(100, 100, 400, 60);
    struct Case {
        const char* name;
        QString text;
        int caret;
        std::optional<QRectF> previous;
        std::optional<QRectF> atCaret;
        std::optional<QRectF> expected;
        // The name caretAndFont reports for the box it used: "range" for the previous character,
        // "collapsed" for the box at the caret, "line" for a box of no height, "none" when no box
        // is plausible.
        const char* method;
    };
    // The previous character gives its right edge, 110 + 8 = 118, while the box at the caret gives
    // its left edge, 104. After a line break the previous box lies on the line above, at 107
    // instead of 127, so the box at the caret is used. A box at 510 is 10 past the field's edge
    // and passes; one at 530 is 30 past and is refused.
    const Case cases[] = {
        {"previous character", "ab", 2, QRectF(110, 107, 8, 16), QRectF(0, 0, 0, 0), QRectF(118, 107, 1, 16), "range"},
        {"caret at 0 skips the previous character", "ab", 0, QRectF(110, 107, 8, 16), QRectF(104, 107, 8, 16),
         QRectF(104, 107, 1, 16), "collapsed"},
        {"after a line break", "ab\n", 3, QRectF(120, 107, 8, 16), QRectF(104, 127, 8, 16), QRectF(104, 127, 1, 16),
         "collapsed"},
        {"box at the origin", "ab", 2, QRectF(0, 0, 0, 16), std::nullopt, std::nullopt, "none"},
        {"too short", "ab", 2, QRectF(110, 107, 8, 5), std::nullopt, std::nullopt, "none"},
        {"too tall", "ab", 2, QRectF(110, 107, 8, 121), std::nullopt, std::nullopt, "none"},
        {"outside the field by more than 24", "ab", 2, QRectF(530, 107, 8, 16), std::nullopt, std::nullopt, "none"},
        {"outside the field by less than 24", "ab", 2, QRectF(510, 107, 8, 16), std::nullopt,
         QRectF(518, 107, 1, 16), "range"},
        // Boxes of no height (KTextEditor): the caret at the top of its line, as tall as an 11-point font's line.
        {"a previous box of no height", "ab", 2, QRectF(110, 107, 8, 0), QRectF(118, 107, 8, 0), QRectF(118, 107, 1, 19),
         "line"},
        {"a caret box of no height after a line break", "ab\n", 3, QRectF(120, 107, 8, 0), QRectF(104, 127, 0, 0),
         QRectF(104, 127, 1, 19), "line"},
        {"a box of no height far outside the field", "ab", 2, QRectF(900, 107, 8, 0), std::nullopt, std::nullopt, "none"},
    };
    for (const auto& c : cases) {
        TextFieldReading r = FakeTextFields::field(c.text);
        r.frame = field;
        r.caret = c.caret;
        r.previousCharacterBox = c.previous;
        r.caretCharacterBox = c.atCaret;
        const auto found = AutocompleteFieldReader::caretAndFont(r, c.caret, c.text);
        EXPECT_EQ(found.caret, c.expected) << c.name;
        EXPECT_EQ(found.method, QString::fromLatin1(c.method)) << c.name;
        // A font comes only with "range" and "line"; a caret found by "collapsed" has none, so
        // callers must cope with a caret without a font.
        EXPECT_EQ(found.font.has_value(), found.method == QLatin1String("range") || found.method == QLatin1String("line"))
            << c.name;
    }
}

TEST_F(FieldReaderTest, FontSizeOutsideSixToNinetySixGivesNoFontButKeepsTheCaret) {
    // Just outside the limits on either side. An unusable size drops the font alone, and the
    // snapshot with its caret is still given.
    for (double size : {5.0, 97.0}) {
        auto field = FakeTextFields::field(QStringLiteral("hi"));
        field.font = platform::TextFontAttributes{std::nullopt, QStringLiteral("Sans"), size};
        platform.textFields->focused = field;
        const auto s = read();
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->font) << size;
        EXPECT_TRUE(s->caret) << size;
    }
}

TEST_F(FieldReaderTest, SwitchesAccessibilityOnOnceForABrowserThatShowsNoField) {
    app = {77, QStringLiteral("Chromium"), QStringLiteral("Chromium")};
    platform.textFields->focused.reset();

    EXPECT_FALSE(read(false));
    EXPECT_EQ(platform.accessibility->enableRequests, 0) << "only with the setting on";
    EXPECT_FALSE(read(true));
    // The second read in a row makes no new request: the count stays at 1.
    EXPECT_FALSE(read(true));
    EXPECT_EQ(platform.accessibility->enableRequests, 1);

    // Not for other applications, nor when the switch is on already.
    app = {78, QStringLiteral("Mousepad"), QStringLiteral("Mousepad")};
    EXPECT_FALSE(read(true));
    EXPECT_EQ(platform.accessibility->enableRequests, 1);

    // After a restore every browser is tried afresh.
    platform.accessibility->enabled = false;
    // Forgets which applications were tried. The switch is set back to off first, because a switch
    // that is already on is not asked for again.
    reader.restoreApplications();
    // The lower-case spelling is recognised as the same browser.
    app = {77, QStringLiteral("chromium"), QStringLiteral("Chromium")};
    auto page = FakeTextFields::field(QString());
    page.pid = 77;
    // A focused web page that cannot be edited counts as showing no field, just like no focus at
    // all, so the switch is requested a second time.
    page.role = QStringLiteral("document web");
    page.isEditable = false;
    platform.textFields->focused = page;
    EXPECT_FALSE(read(true));
    EXPECT_EQ(platform.accessibility->enableRequests, 2);
}

TEST_F(FieldReaderTest, AsksForAtMostTheLimitOfText) {
    platform.textFields->focused = FakeTextFields::field(QStringLiteral("x"));
    ASSERT_TRUE(read());
    ASSERT_FALSE(platform.textFields->readOptions.isEmpty());
    // The limit goes out with the request, whatever the field holds: here the text is a single
    // character.
    EXPECT_EQ(platform.textFields->readOptions.last().maxLength, 100'000);
}

}  // namespace
