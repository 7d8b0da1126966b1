#include "autocomplete/AutocompleteText.h"

#include <gtest/gtest.h>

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

}  // namespace
