#include "autocomplete/AutocompleteText.h"

#include "autocomplete/AutocompleteCharacters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace tz;

namespace {

TEST(AutocompleteText, SanitizeCleansAContinuation) {
    const QString long120 = QString(QStringLiteral("word ")).repeated(30);  // 150 characters
    // 150 characters, 180 code points: "é" as "e" and a combining accent counts as one character.
    const QString combining = QString(QStringLiteral("cafe\u0301 ")).repeated(30);
    struct Case {
        QString text;
        int maxWords;
        std::optional<QString> result;
    } cases[] = {
        {QStringLiteral(" the meeting\nnext line"), 4, QStringLiteral(" the meeting")},
        {QStringLiteral(" a\u2028b"), 4, QStringLiteral(" a")},
        {QStringLiteral(" caf\uFFFD"), 4, std::nullopt},
        {QStringLiteral(" one\ttwo\u0007three"), 4, QStringLiteral(" one twothree")},
        {QStringLiteral(" one two three four"), 2, QStringLiteral(" one two")},
        {QStringLiteral(" one two"), 0, QStringLiteral(" one")},
        {QStringLiteral(" ... !!  "), 4, std::nullopt},
        {long120, 30, long120.left(119).trimmed()},  // cut to 120, then back to the last space
        {QString(130, QLatin1Char('x')), 4, std::nullopt},
        {QStringLiteral(" trailing   "), 4, QStringLiteral(" trailing")},
        {combining, 30, combining.left(24 * 6 - 1)},
        // Two emoji joined by U+200D are one character holding a format character: removed whole.
        {QStringLiteral(" hi \U0001F468\u200D\U0001F469 there"), 4, QStringLiteral(" hi  there")},
        {QStringLiteral("\r\n after"), 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AutocompleteText::sanitize(c.text, c.maxWords), c.result);
    }
}

TEST(AutocompleteText, LeadingWordsKeepsLeadingWhitespace) {
    EXPECT_EQ(AutocompleteText::leadingWords(QStringLiteral("  a b  c"), 2), QStringLiteral("  a b"));
    EXPECT_EQ(AutocompleteText::leadingWords(QStringLiteral("a b"), 5), QStringLiteral("a b"));
    EXPECT_EQ(AutocompleteText::leadingWords(QStringLiteral("a b"), 0), QStringLiteral("a b"));
    EXPECT_EQ(AutocompleteText::leadingWords(QStringLiteral("one two "), 5), QStringLiteral("one two "));
}

TEST(AutocompleteText, LeadingWordsCounts) {
    struct Case {
        QString text;
        int count;
        QString result;
    } cases[] = {
        {QStringLiteral("  one two three"), 2, QStringLiteral("  one two")},
        {QStringLiteral("  one two three"), -1, QStringLiteral("  one two three")},
        {QStringLiteral("one "), 1, QStringLiteral("one")},
        {QStringLiteral(" world is big"), 1, QStringLiteral(" world")},
    };
    for (const auto& c : cases) EXPECT_EQ(AutocompleteText::leadingWords(c.text, c.count), c.result) << c.text.toStdString();
}

TEST(AutocompleteText, FieldEmptinessAndLineEnd) {
    using AutocompleteText::caretIsAtLineEnd;
    using AutocompleteText::isEffectivelyEmpty;
    EXPECT_TRUE(isEffectivelyEmpty(QStringLiteral("  "), QStringLiteral("Search")));
    EXPECT_TRUE(isEffectivelyEmpty(QStringLiteral("\u00A0\n"), std::nullopt));
    EXPECT_TRUE(isEffectivelyEmpty(QStringLiteral("Search"), QStringLiteral(" Search ")));
    // Canonically equal: "é" precomposed against "e" and a combining accent.
    EXPECT_TRUE(isEffectivelyEmpty(QStringLiteral("Caf\u00E9"), QStringLiteral("Cafe\u0301")));
    EXPECT_FALSE(isEffectivelyEmpty(QStringLiteral("Search"), QString()));
    EXPECT_FALSE(isEffectivelyEmpty(QStringLiteral("Search"), std::nullopt));
    EXPECT_FALSE(isEffectivelyEmpty(QStringLiteral("Search more"), QStringLiteral("Search")));
    // The tab is not trimmed: a field holding one is not empty.
    EXPECT_FALSE(isEffectivelyEmpty(QStringLiteral("\t"), std::nullopt));

    EXPECT_TRUE(caretIsAtLineEnd(QStringLiteral("   \nmore")));
    EXPECT_TRUE(caretIsAtLineEnd(QStringLiteral(" \u2029x")));
    EXPECT_TRUE(caretIsAtLineEnd(QString()));
    EXPECT_TRUE(caretIsAtLineEnd(QStringLiteral(" \t ")));
    EXPECT_FALSE(caretIsAtLineEnd(QStringLiteral("  x")));
}

TEST(AutocompleteText, AdvanceFollowsTyping) {
    const AutocompleteSuggestion s{QStringLiteral("See you"), QStringLiteral(" tomorrow at noon")};
    using AutocompleteText::advance;
    EXPECT_EQ(advance(s, QStringLiteral("See you to")),
              (AutocompleteSuggestion{QStringLiteral("See you to"), QStringLiteral("morrow at noon")}));
    EXPECT_EQ(advance(s, QStringLiteral("See you")), s);
    EXPECT_EQ(advance(s, QStringLiteral("See you tomorrow at noon")), std::nullopt);
    EXPECT_EQ(advance(s, QStringLiteral("See yo")), std::nullopt);
    EXPECT_EQ(advance(s, QStringLiteral("See you x")), std::nullopt);
    EXPECT_EQ(advance(s, QStringLiteral("Sea you t")), std::nullopt);
    // Typed by character: an emoji of two UTF-16 units counts as one.
    const AutocompleteSuggestion e{QStringLiteral("a"), QStringLiteral("\U0001F600b")};
    EXPECT_EQ(advance(e, QStringLiteral("a\U0001F600")),
              (AutocompleteSuggestion{QStringLiteral("a\U0001F600"), QStringLiteral("b")}));
}

TEST(AutocompleteText, StartOfLine) {
    using AutocompleteText::isAtStartOfLine;
    EXPECT_TRUE(isAtStartOfLine(QStringLiteral("Dear Sam,\n  ")));
    EXPECT_TRUE(isAtStartOfLine(QStringLiteral("Dear Sam,\r\n")));
    EXPECT_TRUE(isAtStartOfLine(QString()));
    EXPECT_FALSE(isAtStartOfLine(QStringLiteral("x")));
    EXPECT_FALSE(isAtStartOfLine(QStringLiteral("a\n b")));
}

TEST(AutocompleteText, ContextWindowMovesInSteps) {
    // A text of n characters without whitespace: the window starts at the step multiple.
    auto plain = [](int n) { return QString(n, QLatin1Char('x')); };
    struct Case {
        int length;
        int start;
    } cases[] = {{1500, 0}, {1501, 500}, {2000, 1000}, {2001, 1000}, {2499, 1000}, {2500, 1500}};
    for (const auto& c : cases) {
        const QString text = plain(c.length);
        EXPECT_EQ(AutocompleteText::contextWindow(text, 1500, 500).size(), c.length - c.start) << c.length;
    }
    // 3,700 characters: start 2,500, then just past the first line break among 2,500…2,699,
    // even when whitespace comes before it.
    QString text = plain(3700);
    text[2510] = QLatin1Char(' ');
    text[2600] = QLatin1Char('\n');
    EXPECT_EQ(AutocompleteText::contextWindow(text, 1500, 500), text.mid(2601));
    // No line break there: just past the first whitespace.
    text[2600] = QLatin1Char('x');
    EXPECT_EQ(AutocompleteText::contextWindow(text, 1500, 500), text.mid(2511));
    // A line break beyond the 200 characters does not count.
    text[2510] = QLatin1Char('x');
    text[2700] = QLatin1Char('\n');
    EXPECT_EQ(AutocompleteText::contextWindow(text, 1500, 500), text.mid(2500));
    // Counted by character: 1,600 emoji (3,200 UTF-16 units) start at emoji 500.
    QString emoji;
    for (int i = 0; i < 1600; ++i) emoji += QStringLiteral("\U0001F600");
    EXPECT_EQ(AutocompleteText::contextWindow(emoji, 1500, 500), emoji.mid(1000));
}

// The rules split only the end of a long text: what they give must be what the
// same rules give on the whole text split into characters, for texts made of
// every kind of character whose boundary depends on its neighbours.
namespace reference {

using AutocompleteCharacters::isLineBreak;
using AutocompleteCharacters::isSpace;

bool isAtStartOfLine(const QString& text) {
    const QStringList chars = AutocompleteCharacters::split(text);
    for (qsizetype i = chars.size() - 1; i >= 0; --i) {
        if (isLineBreak(chars[i])) return true;
        if (!isSpace(chars[i])) return false;
    }
    return true;
}

QString contextWindow(const QString& text, int limit, int step) {
    const QStringList chars = AutocompleteCharacters::split(text);
    const qsizetype n = chars.size();
    if (n <= limit) return text;
    qsizetype start = ((n - limit) / step + 1) * step;
    const qsizetype end = std::min(start + 200, n);
    qsizetype snapped = -1;
    for (qsizetype i = start; i < end && snapped < 0; ++i) {
        if (isLineBreak(chars[i])) snapped = i + 1;
    }
    for (qsizetype i = start; i < end && snapped < 0; ++i) {
        if (isSpace(chars[i])) snapped = i + 1;
    }
    if (snapped >= 0) start = snapped;
    return chars.mid(start).join(QString());
}

}  // namespace reference

TEST(AutocompleteText, TheEndOfALongTextIsSplitAsTheWholeTextWouldBe) {
    const QStringList pieces{
        QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\t"),
        QStringLiteral("\u00a0"), QStringLiteral("\u00a9"), QStringLiteral("\u0301"), QStringLiteral("\u200d"),
        QStringLiteral("\U0001F1E9"), QStringLiteral("\U0001F1EA"), QStringLiteral("\U0001F468"),
        QStringLiteral("\u0915\u094D"), QStringLiteral("\u0600"), QStringLiteral("\u1100"), QStringLiteral("\u1161"),
        QStringLiteral("\uD55C"), QStringLiteral("\u4E2D"), QStringLiteral("\u0416"), QStringLiteral("\u3042"),
        QStringLiteral("\u3099"), QStringLiteral("\u2028"), QStringLiteral("x\r\n"),
    };
    QRandomGenerator rng(37);
    for (int round = 0; round < 300; ++round) {
        QString text;
        const int length = int(rng.bounded(1, round % 3 == 0 ? 3000 : 40));
        for (int i = 0; i < length; ++i) text += pieces[rng.bounded(int(pieces.size()))];
        SCOPED_TRACE(round);
        EXPECT_EQ(AutocompleteCharacters::count(text), AutocompleteCharacters::split(text).size());
        const QStringList all = AutocompleteCharacters::split(text);
        for (qsizetype n : {qsizetype(1), qsizetype(7), qsizetype(600), all.size() + 3}) {
            EXPECT_EQ(AutocompleteCharacters::last(text, n), all.mid(std::max<qsizetype>(all.size() - n, 0)));
        }
        EXPECT_EQ(AutocompleteText::isAtStartOfLine(text), reference::isAtStartOfLine(text));
        EXPECT_EQ(AutocompleteText::contextWindow(text, 1500, 500), reference::contextWindow(text, 1500, 500));
        EXPECT_EQ(AutocompleteText::contextWindow(text, 20, 7), reference::contextWindow(text, 20, 7));
        // A suggestion made some units earlier, carried to the text as it is now.
        const qsizetype cut = rng.bounded(int(text.size()) + 1);
        const AutocompleteSuggestion shown{text.left(cut), text.mid(cut) + QStringLiteral(" more")};
        const QStringList anchor = AutocompleteCharacters::split(shown.anchorText);
        const bool prefix = anchor == all.mid(0, anchor.size());
        std::optional<AutocompleteSuggestion> expected;
        if (cut == text.size()) {
            expected = shown;
        } else if (prefix && anchor.size() < all.size()) {
            const QStringList typed = all.mid(anchor.size());
            const QStringList rest = AutocompleteCharacters::split(shown.text);
            if (typed.size() < rest.size() && rest.mid(0, typed.size()) == typed) {
                expected = AutocompleteSuggestion{text, rest.mid(typed.size()).join(QString())};
            }
        }
        EXPECT_EQ(AutocompleteText::advance(shown, text), expected) << cut;
    }
    // Whitespace all the way back through a long tail.
    EXPECT_FALSE(AutocompleteText::isAtStartOfLine(QStringLiteral("x") + QString(5000, QLatin1Char(' '))));
    EXPECT_TRUE(AutocompleteText::isAtStartOfLine(QStringLiteral("x\n") + QString(5000, QLatin1Char(' '))));
}

TEST(AutocompleteText, PromptPartsSplitTheTypedWord) {
    const QString forty(40, QLatin1Char('a'));
    struct Case {
        QString text;
        std::optional<AutocompletePromptParts> parts;
    } cases[] = {
        {QStringLiteral("Thanks for the upd"), AutocompletePromptParts{QStringLiteral("Thanks for the"), QStringLiteral(" upd")}},
        {QStringLiteral("Hello  "), AutocompletePromptParts{QStringLiteral("Hello"), QStringLiteral(" ")}},
        {QStringLiteral("Hello\u00A0"), AutocompletePromptParts{QStringLiteral("Hello"), QStringLiteral(" ")}},
        {QStringLiteral("Hello   "), std::nullopt},
        {QStringLiteral("Hello\t"), std::nullopt},
        {QStringLiteral("Hello \tx"), std::nullopt},
        {QStringLiteral("Hello."), AutocompletePromptParts{QStringLiteral("Hello."), QString()}},
        {QStringLiteral("say 'hel"), AutocompletePromptParts{QStringLiteral("say '"), QStringLiteral("hel")}},
        {QStringLiteral("it\u2019s wel-"), AutocompletePromptParts{QStringLiteral("it\u2019s"), QStringLiteral(" wel-")}},
        {QString(), AutocompletePromptParts{}},
        {QStringLiteral("x ") + forty + QLatin1Char('a'), std::nullopt},
        {QStringLiteral("x ") + forty, AutocompletePromptParts{QStringLiteral("x"), QStringLiteral(" ") + forty}},
        // A run of word characters before non-letters is given back: "--" then the word.
        {QStringLiteral("a --b"), AutocompletePromptParts{QStringLiteral("a --"), QStringLiteral("b")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutocompleteText::promptParts(c.text), c.parts) << c.text.toStdString();
    }
}

}  // namespace
