#include "assistant/text/CommentHtml.h"
#include "assistant/ui/ZorvikCommentText.h"

#include "AskPanelFakes.h"
#include "support/TempDir.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

namespace tz::test {
namespace {

struct Opened {
    std::vector<QString> events;
    ZorvikCommentText* make(const QString& source, bool selectable = true,
                            ZorvikCommentText::Presentation presentation = ZorvikCommentText::Full{}) {
        ZorvikCommentText::Content c;
        c.source = source;
        c.projectId = QStringLiteral("p1");
        c.presentation = presentation;
        c.allowsTextSelection = selectable;
        c.onOpenURL = [this] { events.push_back(QStringLiteral("callback")); };
        return new ZorvikCommentText(std::move(c), [this](const QUrl& url) {
            events.push_back(url.toString());
            return true;
        });
    }
};

QString allHtml(const ZorvikCommentText& view) {
    QString html;
    for (QLabel* l : view.textLabels()) html += l->text();
    return html;
}

// Examples of the service's comments and hostile input: nothing of the text
// becomes markup, only the tags the renderer writes itself.
TEST(CommentTextViewTest, OutsideTextRendersInert) {
    const struct {
        QString source;
        QString shown;    // a piece of the visible text
        QString absent;   // never in the label markup
    } cases[] = {
        {"<img src=\"file:///etc/passwd\">", "&lt;img src=&quot;file:///etc/passwd&quot;&gt;", "<img"},
        {"<script>alert(1)</script> **b**", "&lt;script&gt;", "<script"},
        {"![x](file:///home/u/.ssh/id_rsa)", "file:///home/u/.ssh/id_rsa", "<img"},
        {"[click](javascript:alert(1))", "javascript:alert(1)", "<img"},
        {"<a href=\"https://evil.example\">x</a>", "&lt;a href=", "\">x</a>"},
        {"[q\" onclick=\"x](https://a.b/\"x)", "https://a.b/&quot;x", "\" onclick"},
        {"<style>*{color:red}</style>", "&lt;style&gt;", "<style"},
        {"# Title\n- [x] done\n> quote\n`<b>`", "&lt;b&gt;", "<b>&lt;"},
    };
    for (const auto& c : cases) {
        Opened o;
        std::unique_ptr<ZorvikCommentText> view(o.make(c.source));
        const QString html = allHtml(*view);
        EXPECT_TRUE(html.contains(c.shown)) << c.source.toStdString() << " → " << html.toStdString();
        EXPECT_FALSE(html.contains(c.absent)) << c.source.toStdString() << " → " << html.toStdString();
        for (QLabel* l : view->textLabels()) {
            EXPECT_EQ(l->textFormat(), Qt::RichText);
            EXPECT_FALSE(l->openExternalLinks());
        }
        view->grab();  // painting loads nothing and does not fail
    }
}

TEST(CommentTextViewTest, OnlyWebLinksOpenAndTheCallbackComesFirst) {
    const struct {
        QString href;
        bool opens;
    } cases[] = {
        {"https://zorvik.ai/x", true},   {"HTTP://example.com", true},      {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},   {"www.example.com", false},        {"mailto:a@b.c", false},
        {"", false},
    };
    for (const auto& c : cases) {
        Opened o;
        std::unique_ptr<ZorvikCommentText> view(o.make("x"));
        EXPECT_EQ(view->activateLink(c.href), c.opens) << c.href.toStdString();
        if (c.opens) EXPECT_EQ(o.events, (std::vector<QString>{"callback", QUrl(c.href).toString()}));
        else EXPECT_TRUE(o.events.empty()) << c.href.toStdString();
    }
    // A click on a rendered link goes the same way.
    Opened o;
    std::unique_ptr<ZorvikCommentText> view(o.make("[a](https://a.b/c) [b](file:///etc/passwd)"));
    QLabel* label = view->textLabels().constFirst();
    emit label->linkActivated(QStringLiteral("file:///etc/passwd"));
    EXPECT_TRUE(o.events.empty());
    emit label->linkActivated(QStringLiteral("https://a.b/c"));
    EXPECT_EQ(o.events.size(), 2u);
}

TEST(CommentTextViewTest, PresentationsAndSelection) {
    Opened o;
    std::unique_ptr<ZorvikCommentText> empty(o.make("  \n "));
    EXPECT_EQ(empty->blockCount(), 0);
    std::unique_ptr<ZorvikCommentText> full(o.make("# H\npara\n```\ncode\n```", false));
    EXPECT_EQ(full->blockCount(), 3);
    // Without selection the text cannot be selected, but the code block always can.
    for (QLabel* l : full->textLabels()) EXPECT_FALSE(l->textInteractionFlags() & Qt::TextSelectableByMouse);
    bool codeSelectable = false;
    for (QLabel* l : full->findChildren<QLabel*>())
        if (l->text() == "code") codeSelectable = l->textInteractionFlags() & Qt::TextSelectableByMouse;
    EXPECT_TRUE(codeSelectable);
    std::unique_ptr<ZorvikCommentText> compact(o.make("- a\n\n> b\nc", true, ZorvikCommentText::Compact{2}));
    ASSERT_EQ(compact->textLabels().size(), 1);
    EXPECT_TRUE(compact->textLabels()[0]->text().contains("- a &gt; b c"));
}

// A long message in the compact form: the label holds the start of the text,
// as much as its lines can show at any width, and no more.
TEST(CommentTextViewTest, TheCompactFormHoldsOnlyWhatItsLinesCanShow) {
    Opened o;
    const QString message = QStringLiteral("**Start** of the message, then ") +
                            QStringLiteral("word *and* [link](https://a.b/c)\n ").repeated(4000);
    ASSERT_GT(message.size(), 100'000);
    std::unique_ptr<ZorvikCommentText> compact(o.make(message, false, ZorvikCommentText::Compact{2}));
    compact->setTextFont(QFont(compact->font().family(), 11));
    ASSERT_EQ(compact->textLabels().size(), 1);
    QLabel* label = compact->textLabels().front();
    EXPECT_TRUE(label->text().contains("<b>Start</b> of the message, then word <i>and</i> <a href=\"https://a.b/c\""))
        << label->text().left(300).toStdString();
    EXPECT_LT(label->text().size(), 40'000);
    // Two lines as wide as the screen show fewer characters than the label holds.
    const QString shown = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    EXPECT_GT(QFontMetrics(label->font()).horizontalAdvance(shown), 2 * screenWidth);
    // A short text stays whole, and a smaller font holds more of a long one.
    std::unique_ptr<ZorvikCommentText> small(o.make(message, false, ZorvikCommentText::Compact{2}));
    small->setTextFont(QFont(compact->font().family(), 6));
    EXPECT_GT(small->textLabels().front()->text().size(), label->text().size());
}

}  // namespace
}  // namespace tz::test
