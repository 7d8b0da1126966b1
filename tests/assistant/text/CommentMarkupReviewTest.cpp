#include "assistant/text/CommentHtml.h"
#include "assistant/text/ZorvikCommentMarkup.h"

#include "CommentMarkupFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tz {
namespace {

namespace M = ZorvikCommentMarkup;

class CommentMarkupReviewTest : public test::CommentMarkupFixture {};

// The service's fixed codes: 15 ASCII letters and digits each, the three reserved ones distinct.
TEST_F(CommentMarkupReviewTest, FormatCodesHaveTheServicesShape) {
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{15}$"));
    EXPECT_TRUE(shape.match(M::mentionSpaceCode).hasMatch());
    ASSERT_EQ(M::reservedIdentifiers.size(), 3);
    for (const QString& id : M::reservedIdentifiers) {
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        EXPECT_NE(id, M::mentionSpaceCode);
        // Every one of the three is stripped with what follows it, up to the white space.
        EXPECT_EQ(M::preparedMarkdown("a " + id + "x9 b\n" + id + "z", {}, std::nullopt), "a  b");
    }
    EXPECT_EQ(QSet<QString>(M::reservedIdentifiers.begin(), M::reservedIdentifiers.end()).size(), 3);
    // A name may hold the space code more than once.
    const QString code = M::mentionSpaceCode;
    EXPECT_EQ(M::preparedMarkdown("@Ann" + code + "B" + code + "C###t", {}, QStringLiteral("p")), "@Ann B C");
}

// A typed link is found by the written address or by its absolute form; the label is escaped.
TEST_F(CommentMarkupReviewTest, TypedLinksLabelBareAddressesByTitle) {
    const QList<ZorvikRichTextLink> links = {{"doc", "Plan [v2]", QUrl("https://zorvik.ai/d/1")}};
    EXPECT_EQ(M::preparedMarkdown("see https://zorvik.ai/d/1", links, std::nullopt),
              "see [@Plan \\[v2\\]](https://zorvik.ai/d/1)");
    // Not in the list: the host without "www.", the target as written.
    EXPECT_EQ(M::preparedMarkdown("https://www.zorvik.ai/d/2 and http://sub.www.x.io", links, std::nullopt),
              "[zorvik\\.ai](https://www.zorvik.ai/d/2) and [sub\\.x\\.io](http://sub.www.x.io)");
    // Two addresses on a line are both rewritten, each in its own place.
    EXPECT_EQ(M::preparedMarkdown("https://a.io/1 https://zorvik.ai/d/1", links, std::nullopt),
              "[a\\.io](https://a.io/1) [@Plan \\[v2\\]](https://zorvik.ai/d/1)");
}

// Inline Markdown turned into styled runs: the CommonMark forms and the text left as written.
TEST_F(CommentMarkupReviewTest, InlineMarkdownBecomesStyledRuns) {
    using R = CommentInlineRun;
    struct Case {
        QString in;
        QList<R> out;
    } cases[] = {
        {"a *b* c", {{"a "}, {"b", R::Emphasis}, {" c"}}},
        {"**b** and __c__", {{"b", R::Strong}, {" and "}, {"c", R::Strong}}},
        {"***bi***", {{"bi", R::Emphasis | R::Strong}}},
        {"~~gone~~ x", {{"gone", R::Strikethrough}, {" x"}}},
        {"`a *b*`", {{"a *b*", R::Code}}},
        {"\\*not\\*", {{"*not*"}}},
        {"snake_case_name", {{"snake_case_name"}}},
        {"2 * 3 * 4", {{"2 * 3 * 4"}}},
        {"**open", {{"**open"}}},
        {"[t](https://a.b/c) x", {{"t", 0, QStringLiteral("https://a.b/c")}, {" x"}}},
        {"[**t**](https://a.b)", {{"t", R::Strong, QStringLiteral("https://a.b")}}},
        {"<https://a.b/x>", {{"https://a.b/x", 0, QStringLiteral("https://a.b/x")}}},
        {"[no link]", {{"[no link]"}}},
        {"[a](<https://x.y/(1)>)", {{"a", 0, QStringLiteral("https://x.y/(1)")}}},
        {"# not a heading\n- nor a list", {{"# not a heading\n- nor a list"}}},
        {"two  spaces", {{"two  spaces"}}},
        {"<b>raw</b> &amp;", {{"<b>raw</b> &"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCommentInline(c.in), c.out) << c.in.toStdString();
}

// Hostile text stays text: no element of it reaches the label's markup.
TEST_F(CommentMarkupReviewTest, RenderedMarkupHoldsOnlyItsOwnTags) {
    const QString hostile =
        "<img src=\"file:///etc/passwd\"> <style>*{}</style> [x](javascript:alert(1)) "
        "[y](\"><img src=x>) <a href='file:///x'>f</a> ![i](file:///tmp/a.png) &lt;img src=x&gt; "
        "[z](&quot;&gt;&lt;img src=x&gt;)";
    const QString html = commentRunsHtml(parseCommentInline(hostile));
    EXPECT_FALSE(html.contains("<img")) << html.toStdString();
    EXPECT_FALSE(html.contains("<style")) << html.toStdString();
    EXPECT_FALSE(html.contains("<a href='")) << html.toStdString();
    EXPECT_FALSE(html.contains("\"><")) << html.toStdString();
    struct Case {
        QString href;
        bool opens;
    } cases[] = {
        {"https://zorvik.ai/x", true}, {"HTTP://zorvik.ai", true},    {"javascript:alert(1)", false},
        {"file:///etc/passwd", false}, {"//zorvik.ai/x", false},      {"zorvik.ai", false},
        {"mailto:a@b.c", false},       {"data:text/html,x", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOpenableCommentLink(c.href), c.opens) << c.href.toStdString();
}

}  // namespace
}  // namespace tz
