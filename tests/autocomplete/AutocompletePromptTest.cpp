#include "autocomplete/AutocompletePrompt.h"

#include <gtest/gtest.h>

using namespace tz;

namespace {

const QString kTail = QStringLiteral("\n\nThe writer's text:\n");

TEST(AutocompletePrompt, HeaderLinesInOrder) {
    struct Case {
        AutocompleteContext context;
        QString header;
    } cases[] = {
        {{}, QString()},
        {{QStringLiteral("  \n"), QStringLiteral("\t"), QStringLiteral(" "), QString(), QStringLiteral("\n\n")}, QString()},
        {{QString(), QString(), QString(), QString(), QStringLiteral("Inbox\n  Re:  lunch ")},
         QStringLiteral("Visible on screen:\nInbox\nRe: lunch") + kTail},
        {{QStringLiteral("Sam writes\n short   notes"), QString(), QString(), QString(), QString()},
         QStringLiteral("Writer: Sam writes short notes") + kTail},
        {{QString(), QString(), QStringLiteral("Mousepad"), QString(), QString()}, QStringLiteral("Window: Mousepad") + kTail},
        {{QString(), QString(), QString(), QStringLiteral("notes.txt"), QString()}, QStringLiteral("Window: notes.txt") + kTail},
        {{QStringLiteral("P"), QStringLiteral("Be brief."), QStringLiteral("Mousepad"), QStringLiteral("notes.txt"),
          QStringLiteral("\tline one\n\n   line\ttwo  ")},
         QStringLiteral("Writer: P\nStyle notes: Be brief.\nWindow: Mousepad \u2013 notes.txt\n"
                        "Visible on screen:\nline one\nline two") +
             kTail},
    };
    for (const auto& c : cases) EXPECT_EQ(AutocompletePrompt::header(c.context), c.header);
}

TEST(AutocompletePrompt, PiecesAreClippedAtAWordBoundary) {
    // 700 characters, a space at 590 and none from 591 to 599: cut to the first 590.
    QString profile(700, QLatin1Char('a'));
    profile[590] = QLatin1Char(' ');
    EXPECT_EQ(AutocompletePrompt::singleLine(profile, 600), profile.left(590));
    // No whitespace in the first 600: cut hard.
    EXPECT_EQ(AutocompletePrompt::singleLine(QString(700, QLatin1Char('b')), 600), QString(600, QLatin1Char('b')));
    // Exactly at the limit after folding: unchanged.
    const QString exact = QString(299, QLatin1Char('c')) + QLatin1Char(' ') + QString(300, QLatin1Char('c'));
    EXPECT_EQ(AutocompletePrompt::singleLine(QStringLiteral("  ") + exact + QStringLiteral("\n"), 600), exact);
    // The block may be cut at a line feed.
    const QString screen = QString(1195, QLatin1Char('d')) + QStringLiteral("\n") + QString(20, QLatin1Char('e'));
    EXPECT_EQ(AutocompletePrompt::block(screen, 1200), QString(1195, QLatin1Char('d')));
    // Counted by character: 60 emoji fit a 60-character app name.
    QString emoji;
    for (int i = 0; i < 61; ++i) emoji += QStringLiteral("\U0001F600");
    EXPECT_EQ(AutocompletePrompt::singleLine(emoji, 60), emoji.left(120));
}

TEST(AutocompletePrompt, HeaderNeverExceedsItsBound) {
    const QString big = QString(5000, QLatin1Char('z'));
    const AutocompleteContext context{big, big, big, big, big};
    EXPECT_EQ(AutocompletePrompt::header(context).size(), 2495);
}

}  // namespace
