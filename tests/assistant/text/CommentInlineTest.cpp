/*
 * Pins down how parseCommentInline turns comment text into a list of runs, each with text, style
 * flags and an optional link target. Two tables compare whole run lists, one for markup and one
 * for character references; markup that does not close comes back as plain text. The last two
 * tests feed in long unclosed input: one compares the parser's own step counts at two sizes, the
 * other parses very large texts. Both join the runs with plainText to see that characters which
 * form no markup survive.
 */
#include "assistant/text/CommentInline.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Declared in QString's own namespace so that GoogleTest finds it by argument lookup and prints
// failed values as readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tz {
namespace {

using R = CommentInlineRun;
// The flags are bits and combine with |, so "***both***" is expected as one run with E | S.
constexpr int E = R::Emphasis, S = R::Strong, X = R::Strikethrough, C = R::Code;

// Fields left out of an expected run mean no style and no link. An asterisk may style part of a
// word, so "a*b*c" gives three runs, while underscores inside snake_case_name stay text. Links do
// not nest: in "[a [b](u1)](u2)" the inner one wins and the outer brackets remain as text.
TEST(CommentInlineTest, InlineMarkdownBecomesStyledRuns) {
    struct Case {
        QString in;
        QList<R> out;
    } cases[] = {
        {"plain  text\n next", {{"plain  text\n next"}}},
        {"*a* _b_", {{"a", E}, {" "}, {"b", E}}},
        {"**bold** and __b__", {{"bold", S}, {" and "}, {"b", S}}},
        {"***both***", {{"both", E | S}}},
        {"~~gone~~", {{"gone", X}}},
        {"a*b*c", {{"a"}, {"b", E}, {"c"}}},
        {"snake_case_name", {{"snake_case_name"}}},
        {"2 * 3 * 4", {{"2 * 3 * 4"}}},
        {"**unclosed", {{"**unclosed"}}},
        {"`code *x*` y", {{"code *x*", C}, {" y"}}},
        {"`` a`b ``", {{"a`b", C}}},
        {"`open", {{"`open"}}},
        {"\\*not\\* \\[x\\]", {{"*not* [x]"}}},
        {"[t](https://a.b/c)", {{"t", 0, "https://a.b/c"}}},
        {"[**t**](https://a.b \"title\")", {{"t", S, "https://a.b"}}},
        {"[w](<https://a.b/A_(b)>)", {{"w", 0, "https://a.b/A_(b)"}}},
        {"[w](https://a.b/A_(b))", {{"w", 0, "https://a.b/A_(b)"}}},
        {"[@A\\[b\\]\\\\c\\)](https://x.y/p)", {{"@A[b]\\c)", 0, "https://x.y/p"}}},
        {"<https://a.b>", {{"https://a.b", 0, "https://a.b"}}},
        {"[no link]", {{"[no link]"}}},
        {"[a [b](u1)](u2)", {{"[a "}, {"b", 0, "u1"}, {"](u2)"}}},
        // Images and raw HTML are never interpreted.
        {"![x](file:///etc/passwd)", {{"!"}, {"x", 0, "file:///etc/passwd"}}},
        {"<img src=\"file:///etc/passwd\">", {{"<img src=\"file:///etc/passwd\">"}}},
        {"<b>bold</b>", {{"<b>bold</b>"}}},
    };
    // Lists are compared run by run, so text split into two runs of equal style fails even though
    // it reads the same.
    for (const auto& c : cases) EXPECT_EQ(parseCommentInline(c.in), c.out) << c.in.toStdString();
}

// Markup is recognised before references are decoded, so "&#42;no&#42;" shows asterisks and gives
// no emphasis. A reference needs its semicolon and at most seven decimal or six hex digits:
// "&#0000035;" becomes "#", while "&#87654321;" stays as written. "&#x110000;" has a valid length
// but lies past the last code point, so it becomes U+FFFD.
TEST(CommentInlineTest, CharacterReferencesAreDecodedOutsideCodeSpans) {
    struct Case {
        QString in;
        QList<R> out;
    } cases[] = {
        {"&amp; &lt;b&gt; &copy; &ouml; &nbsp;.", {{QStringLiteral("& <b> \u00A9 \u00F6 \u00A0.")}}},
        {"&NotEqualTilde; &ngE; &DifferentialD;", {{QStringLiteral("\u2242\u0338 \u2267\u0338 \u2146")}}},
        {"&#35; &#1234; &#992; &#0; &#0000035;", {{QStringLiteral("# \u04D2 \u03E0 \uFFFD #")}}},
        {"&#X22; &#XD06; &#xcab; &#x1F600;", {{QStringLiteral("\" \u0D06 \u0CAB \U0001F600")}}},
        // Code points that are no characters become the replacement character.
        {"&#xD800; &#xDFFF; &#x110000; &#9999999;", {{QStringLiteral("\uFFFD \uFFFD \uFFFD \uFFFD")}}},
        // Not references: they stay as written.
        {"&nbsp &x; &#; &#x; &#87654321; &#abcdef0; &#x1234567; &ThisIsNotDefined; &hi?; & amp;",
         {{"&nbsp &x; &#; &#x; &#87654321; &#abcdef0; &#x1234567; &ThisIsNotDefined; &hi?; & amp;"}}},
        {"\\&amp; `&amp;`", {{"&amp; "}, {"&amp;", C}}},
        // A decoded character is text, never markup.
        {"&#42;no&#42; &#91;x&#93;(u) &#96;c&#96;", {{"*no* [x](u) `c`"}}},
        // In destinations and autolinks too.
        {"[f](/f&ouml;&ouml; \"t&amp;\")", {{"f", 0, QStringLiteral("/f\u00F6\u00F6")}}},
        {"[a](<https://x.y/?a=1&amp;b=2>)", {{"a", 0, "https://x.y/?a=1&b=2"}}},
        {"<https://x.y/?a&amp;b>", {{"https://x.y/?a&b", 0, "https://x.y/?a&b"}}},
        {"*&amp;*", {{"&", E}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCommentInline(c.in), c.out) << c.in.toStdString();
}

// The parser's effort on a text four times as long, against its effort on
// the text: linear work grows about four times, quadratic work sixteen.
TEST(CommentInlineTest, WorkGrowsLinearlyOnHostileInput) {
    auto repeatTo = [](const QString& unit) {
        // The unit is captured by value because the generator outlives the temporary string it was
        // made from. The result may run slightly over: "[](" at 4000 gives 1334 copies, 4002
        // characters.
        return [unit](int n) { return unit.repeated(n / unit.size() + 1); };
    };
    struct Family {
        const char* name;
        std::function<QString(int)> make;
        bool keepsText;  // nothing in it forms markup
    } families[] = {
        {"empty links left open", repeatTo("[]("), true},
        {"titles left open", repeatTo("[](x ("), true},
        {"quoted titles left open", repeatTo("[](x '[](x \""), true},
        {"destinations in angle brackets", repeatTo("[](<"), true},
        {"autolinks left open", repeatTo("<ab:"), true},
        {"references left open", repeatTo("&#x1F6&amp"), true},
        {"brackets before many links",
         [](int n) { return QString("[").repeated(n / 2) + QString("[a](b)").repeated(n / 12); }, false},
        {"code spans of every length",
         [](int n) {
             QString s;
             // No fence length occurs twice, so no span can close. For 4000 the loop ends at 88
             // backticks with 4004 characters. Searching the rest of the text again for each fence
             // would make the work grow about eightfold, past the limit of 5.
             for (int len = 1; s.size() < n; ++len) s += QString(len, u'`') + u'x';
             return s;
         },
         true},
        {"emphasis left open", repeatTo("*a _a **b ~~c "), true},
        {"parentheses in destinations", repeatTo("[](()"), true},
    };
    const int n = 4000;
    for (const auto& f : families) {
        const QString small = f.make(n), large = f.make(4 * n);
        qint64 smallWork = 0, largeWork = 0;
        // Counting steps instead of time keeps the result independent of the machine's speed and
        // load.
        parseCommentInline(small, smallWork);
        const auto largeRuns = parseCommentInline(large, largeWork);
        // Guards the division below, and stops a parse that counted nothing from passing.
        ASSERT_GT(smallWork, 0) << f.name;
        EXPECT_LT(double(largeWork) / double(smallWork), 5.0)
            << f.name << ": " << smallWork << " steps for " << small.size() << " characters, " << largeWork
            << " for " << large.size();
        if (f.keepsText) {
            EXPECT_EQ(plainText(largeRuns), large) << f.name;
        }
    }
}

TEST(CommentInlineTest, LongDelimiterRunsStayFast) {
    // Thousands of unmatched delimiters must not take quadratic time.
    const QString hostile = QString("*a _a ").repeated(20000) + QString("a* a_ ").repeated(20000) +
                            QString("[").repeated(20000) + QString("~~a ").repeated(20000);
    const auto runs = parseCommentInline(hostile);
    EXPECT_FALSE(runs.isEmpty());
    // Each "~~" here follows a space and precedes a letter, so it can open but not close, and the
    // tail must come back unchanged.
    EXPECT_TRUE(plainText(runs).endsWith(QString("~~a ").repeated(100)));
    // Nothing that cannot pair is lost.
    const QString unpaired = QString("*a _a ").repeated(20000) + QString("[").repeated(20000);
    // Without the closing "a* a_" part nothing can pair. Comparing inside EXPECT_TRUE keeps the
    // 140,000 characters out of a failure message.
    EXPECT_TRUE(plainText(parseCommentInline(unpaired)) == unpaired);
}

}  // namespace
}  // namespace tz
