/*
 * Feeds raw comment text to the markup functions and compares the results as plain strings or
 * typed blocks. preparedMarkdown does the text rewriting: it resolves legacy tags, mentions,
 * reserved tokens and bare addresses, and trims blanks. blocks splits text into headings, list
 * items, quotes, code and so on, while compactText flattens it to one line. Code spans and fences
 * cut across these rules, since their content has to come through as written. Most cases sit in
 * input and output tables, so a new rule usually means a new row.
 */
#include "assistant/text/ZorvikCommentMarkup.h"

#include "CommentMarkupFixture.h"

#include <gtest/gtest.h>

namespace tz {
namespace {

namespace M = ZorvikCommentMarkup;

class CommentMarkupTest : public test::CommentMarkupFixture {};

QString prepared(const QString& s, const std::optional<QString>& project = QStringLiteral("p1"),
                 const QList<ZorvikRichTextLink>& links = {}) {
    return M::preparedMarkdown(s, links, project);
}

// Splitting at a marker gives pieces numbered from zero, and an odd piece is quoted when a marker
// also closes it. "0[quote]1[quote]2[quote]3" has three markers: piece 1 is closed and becomes ">
// 1", while the third marker has no partner, so it is dropped and 3 stays plain. A fourth marker
// closes piece 3 and makes it a quote too. Headers follow the same pairing and may sit inside a
// quote.
TEST_F(CommentMarkupTest, LegacyTagsQuoteEveryOddPieceBetweenPairedMarkers) {
    struct Case {
        QString in, out;
    } cases[] = {
        {"", ""},
        {" \n\t ", ""},
        {"a [quote]b", "a b"},
        {"[header]Title[header]", "**Title**"},
        {"x\n[quote]\nq\n[quote]\ny", "x\n>\n> q\n>\ny"},
        {"a[quote]b[quote]c", "a> bc"},
        {"0[quote]1[quote]2[quote]3", "0> 123"},
        {"0[quote]1[quote]2[quote]3[quote]4", "0> 12> 34"},
        {"[quote][header]H[header][quote]", "> **H**"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepared(c.in), c.out) << c.in.toStdString();
}

// Order matters for the two-character pair: CR LF is one line end, but LF CR is two, so "a\n\rb"
// has an empty line in the middle. An empty quoted line becomes a bare ">" with no blank after it.
// In the "around" case the CR LF pairs outside the markers stay as they were, and those inside
// turn into line feeds.
TEST_F(CommentMarkupTest, QuotedPiecesEndLinesAtEveryLineTerminator) {
    // Each terminator (a CR LF pair is one) ends a quoted line; the quote is joined with line feeds.
    struct Case {
        const char* name;
        QString in, out;
    } cases[] = {
        {"LF", "[quote]a\nb[quote]", "> a\n> b"},
        {"CR", "[quote]a\rb[quote]", "> a\n> b"},
        {"CR LF", "[quote]a\r\nb[quote]", "> a\n> b"},
        {"CR LF twice", "[quote]a\r\n\r\nb[quote]", "> a\n>\n> b"},
        {"LF CR", "[quote]a\n\rb[quote]", "> a\n>\n> b"},
        {"VT, FF", "[quote]a\vb\fc[quote]", "> a\n> b\n> c"},
        {"NEL", QStringLiteral("[quote]a\u0085b[quote]"), "> a\n> b"},
        {"LS", QStringLiteral("[quote]a\u2028b[quote]"), "> a\n> b"},
        {"PS", QStringLiteral("[quote]a\u2029b[quote]"), "> a\n> b"},
        {"around", "x\r\n[quote]\r\nq\r\n[quote]\r\ny", "x\r\n>\n> q\n>\r\ny"},
    };
    // The tag step is called directly here, so the expected strings show its own line ends.
    for (const auto& c : cases) EXPECT_EQ(M::normalizeLegacyFormatting(c.in), c.out) << c.name;

    // Every line of the quoted piece shows as a quote.
    const auto b = M::blocks("[quote]one\r\ntwo\u2028three[quote]", {}, std::nullopt);
    // The total of three is checked beside the quote texts because a stray Empty block would not
    // show up in this list. Plain CR LF text does yield such a block, as the last test of this
    // suite shows.
    QStringList quotes;
    for (const auto& block : b)
        if (std::holds_alternative<ZorvikCommentBlock::Quote>(block.kind)) quotes << block.rawText;
    EXPECT_EQ(b.size(), 3);
    EXPECT_EQ(quotes, QStringList({"one", "two", "three"}));
}

// A mention is written @name#id, and "###" ends the id. In "@Ann#u1###tail!" the id is u1, and the
// text from "###" through the "!" vanishes from the result. "@Ann###x" has nothing between the
// name and "###", so there is no id to link to and the bare name remains.
TEST_F(CommentMarkupTest, MentionsBecomeContactLinksWithSafeLabelsAndIds) {
    const QString base = "https://app.zorvik.test";
    struct Case {
        QString in;
        // The contact link has the project id in its path, so an absent id and an empty one both
        // reduce the mention to its plain name.
        std::optional<QString> project;
        QString out;
    } cases[] = {
        {"@Ann#u1", "p 1", "[@Ann](" + base + "/projects/p%201/contacts/u1)"},
        {"hi @Ann#u1###tail!", "p1", "hi [@Ann](" + base + "/projects/p1/contacts/u1)"},
        {"@Ann#u1", std::nullopt, "@Ann"},
        {"@Ann#u1", "", "@Ann"},
        {"@Ann###x", "p1", "@Ann"},
        {"@Ann", "p1", "@Ann"},
        {"@Ann" + M::mentionSpaceCode + "Lee#u2", "p1", "[@Ann Lee](" + base + "/projects/p1/contacts/u2)"},
        // Brackets, backslashes and parentheses in a name cannot end the label or the link.
        {"@A[b]\\c)#u3", "p1", "[@A\\[b\\]\\\\c\\)](" + base + "/projects/p1/contacts/u3)"},
        // A project id cannot add path segments or end the link.
        {"@Ann#u1", "../x)y", "[@Ann](" + base + "/projects/..%2Fx%29y/contacts/u1)"},
        // Inside code, a mention is left as written.
        {"`@Ann#u1` and\n```\n@Bob#u2\n```", "p1", "`@Ann#u1` and\n```\n@Bob#u2\n```"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepared(c.in, c.project), c.out) << c.in.toStdString();
}

TEST_F(CommentMarkupTest, MentionLinksFollowTheTrustedBaseOverride) {
    const QString base = "https://staging." + Deployment::current().trustedDomain;
    // The override ends in a slash while the expected link has a single slash before "projects",
    // so the trailing one must be dropped when the path is joined.
    UserDefaults::shared().setString(QStringLiteral("zorvikAppBaseURL"), base + "/");
    EXPECT_EQ(prepared("@Ann#u1", "p"), "[@Ann](" + base + "/projects/p/contacts/u1)");
}

// An identifier counts as a token when more characters follow it directly. "a " + id + "abc b"
// loses the identifier together with "abc", and the blanks on both sides remain, hence the two
// spaces. Followed by a blank or by the end of the text, the identifier is ordinary text and
// stays.
TEST_F(CommentMarkupTest, ReservedTokensDisappearOutsideCodeOnly) {
    const QString id = M::reservedIdentifiers[1];
    EXPECT_EQ(prepared("a " + id + "abc b"), "a  b");
    EXPECT_EQ(prepared("a " + id + " b"), "a " + id + " b");
    EXPECT_EQ(prepared("a " + id), "a " + id);
    EXPECT_EQ(prepared("x `" + id + "abc` y"), "x `" + id + "abc` y");
}

TEST_F(CommentMarkupTest, BareAddressesBecomeLabelledLinks) {
    // Both entries have the same address, which pins the rule for duplicates: the first one in the
    // list supplies the label, so "@First" is expected.
    const QList<ZorvikRichTextLink> links = {
        {"task", "First", QUrl("https://zorvik.ai/t/1")},
        {"task", "Second", QUrl("https://zorvik.ai/t/1")},
    };
    struct Case {
        QString in, out;
    } cases[] = {
        {"see https://zorvik.ai/t/1 now", "see [@First](https://zorvik.ai/t/1) now"},
        {"see https://www.example.com/a.", "see [example\\.com](https://www.example.com/a)."},
        {"(https://example.com/x)", "(https://example.com/x)"},
        {"[a](https://example.com/x)", "[a](https://example.com/x)"},
        {"see x]https://a.b/x", "see x][a\\.b](https://a.b/x)"},
        {"<https://example.com/x>", "<https://example.com/x>"},
        {"https://en.wiki.org/A_(b)", "[en\\.wiki\\.org](<https://en.wiki.org/A_(b)>)"},
        {"`https://example.com` x", "`https://example.com` x"},
        {"javascript:alert(1) file:///etc/passwd", "javascript:alert(1) file:///etc/passwd"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepared(c.in, "p", links), c.out) << c.in.toStdString();
}

TEST_F(CommentMarkupTest, BlanksBeforeLineEndsAndAtBothEndsAreRemoved) {
    // Leading blanks go at the very start of the text but not on later lines, so " c" keeps its
    // blank.
    EXPECT_EQ(prepared("  a \t\nb  \n c  "), "a\nb\n c");
}

TEST_F(CommentMarkupTest, CompactTextJoinsLinesWithSingleSpaces) {
    // Line markers such as "-" and ">" survive as text, and the blank line adds no second space.
    EXPECT_EQ(M::compactText("- one  \n\n  > two\nthree", {}, std::nullopt), "- one > two three");
}

struct BlockCase {
    QString line;
    // Comparing the whole variant also checks the value it carries, such as the heading level, the
    // checkbox state or the item number.
    ZorvikCommentBlock::Kind kind;
    QString raw;
};

TEST_F(CommentMarkupTest, EachLineFormBecomesItsBlock) {
    using B = ZorvikCommentBlock;
    // Near misses fall back to a plainer form: seven hashes or a hash without a blank give a
    // paragraph, a checkbox without text is a bullet whose text is "[ ]", and "- - -" is a bullet
    // rather than a rule. A number too large to hold becomes 1 instead of failing.
    const BlockCase cases[] = {
        {"# Title", B::Heading{1}, "Title"},
        {"###### Six  ", B::Heading{6}, "Six"},
        {"####### seven", B::Paragraph{}, "####### seven"},
        {"#word", B::Paragraph{}, "#word"},
        {"- [x] done", B::Checkbox{true}, "done"},
        {"* [X] done", B::Checkbox{true}, "done"},
        {"- [ ] open", B::Checkbox{false}, "open"},
        {"- [ ]", B::Bullet{}, "[ ]"},
        {"+ item", B::Bullet{}, "item"},
        {"   - indented", B::Bullet{}, "indented"},
        {"007. item", B::Numbered{7}, "item"},
        {"99999999999999999999. big", B::Numbered{1}, "big"},
        {">", B::Quote{}, ""},
        {"> - a", B::Quote{}, "- a"},
        {"---", B::Rule{}, ""},
        {"___", B::Rule{}, ""},
        {"***", B::Rule{}, ""},
        {"- - -", B::Bullet{}, "- -"},
        {"x   keeps  ", B::Paragraph{}, "x   keeps"},
    };
    for (const auto& c : cases) {
        // The extra line in front keeps the case away from the start of the text, where leading
        // blanks are trimmed, and gives it index and id 1.
        const auto got = M::blocks("first\n" + c.line, {}, std::nullopt);
        ASSERT_EQ(got.size(), 2) << c.line.toStdString();
        EXPECT_EQ(got[1].id, 1);
        EXPECT_TRUE(got[1].kind == c.kind) << c.line.toStdString();
        EXPECT_EQ(got[1].rawText, c.raw) << c.line.toStdString();
    }
    // A paragraph keeps its leading blanks.
    EXPECT_EQ(M::blocks("a\n  lead", {}, std::nullopt)[1].rawText, "  lead");
}

TEST_F(CommentMarkupTest, FencesHoldCodeVerbatim) {
    using B = ZorvikCommentBlock;
    // Flattens a block to "index:text", so one list comparison covers kind, text and order.
    auto kinds = [](const QList<B>& blocks) {
        QStringList out;
        for (const auto& b : blocks) out << QString::number(b.kind.index()) + ":" + b.rawText;
        return out;
    };
    // Taking the index from a real value keeps the test independent of the order of alternatives
    // in the variant.
    const auto code = QString::number(B::Kind(B::Code{}).index());
    const auto para = QString::number(B::Kind(B::Paragraph{}).index());
    EXPECT_EQ(kinds(M::blocks("```cpp\n  let x = 1\n# no\n```\nafter", {}, std::nullopt)),
              QStringList({code + ":  let x = 1\n# no", para + ":after"}));
    // A closed fence with nothing in it still yields an empty code block. An unclosed one yields
    // code as long as a line follows it, and an opening fence at the very end yields no block.
    EXPECT_EQ(kinds(M::blocks("a\n```\n```", {}, std::nullopt)), QStringList({para + ":a", code + ":"}));
    EXPECT_EQ(kinds(M::blocks("a\n```\n  open", {}, std::nullopt)), QStringList({para + ":a", code + ":  open"}));
    EXPECT_EQ(kinds(M::blocks("a\n```", {}, std::nullopt)), QStringList({para + ":a"}));
    // Code is shown plain: no emphasis, no links.
    const auto b = M::blocks("```\n**x** [y](https://a.b)\n```", {}, std::nullopt);
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(b[0].text, QList<CommentInlineRun>({{"**x** [y](https://a.b)"}}));
}

TEST_F(CommentMarkupTest, CarriageReturnLineFeedLeavesAnEmptyBlockBetween) {
    const auto b = M::blocks("a\r\nb", {}, std::nullopt);
    // Outside a quote, CR and LF each end a line here, so "a\r\nb" reads as "a", an empty line and
    // "b".
    ASSERT_EQ(b.size(), 3);
    EXPECT_TRUE(b[1].kind == ZorvikCommentBlock::Kind(ZorvikCommentBlock::Empty{}));
    EXPECT_TRUE(M::blocks("  \n ", {}, std::nullopt).isEmpty());
}

}  // namespace
}  // namespace tz
