#include "assistant/text/CommentInline.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tz {
namespace {

using R = CommentInlineRun;
constexpr int E = R::Emphasis, S = R::Strong, X = R::Strikethrough, C = R::Code;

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
        // Images, raw HTML and entities are never interpreted.
        {"![x](file:///etc/passwd)", {{"!"}, {"x", 0, "file:///etc/passwd"}}},
        {"<img src=\"file:///etc/passwd\"> &amp;", {{"<img src=\"file:///etc/passwd\"> &amp;"}}},
        {"<b>bold</b>", {{"<b>bold</b>"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCommentInline(c.in), c.out) << c.in.toStdString();
}

TEST(CommentInlineTest, LongDelimiterRunsStayFast) {
    // Thousands of unmatched delimiters must not take quadratic time.
    const QString hostile = QString("*a _a ").repeated(20000) + QString("a* a_ ").repeated(20000) +
                            QString("[").repeated(20000) + QString("~~a ").repeated(20000);
    const auto runs = parseCommentInline(hostile);
    EXPECT_FALSE(runs.isEmpty());
    EXPECT_TRUE(plainText(runs).endsWith(QString("~~a ").repeated(100)));
    // Nothing that cannot pair is lost.
    const QString unpaired = QString("*a _a ").repeated(20000) + QString("[").repeated(20000);
    EXPECT_TRUE(plainText(parseCommentInline(unpaired)) == unpaired);
}

}  // namespace
}  // namespace tz
