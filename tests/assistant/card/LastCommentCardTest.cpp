// The tray window's last-comment card at the width the window gives it: long
// names shortened with an ellipsis, the comment's two lines built from no more
// text than they can show.

#include "assistant/text/CommentHtml.h"
#include "assistant/text/CommentInline.h"
#include "assistant/text/ZorvikCommentMarkup.h"
#include "assistant/ui/ZorvikCommentText.h"
#include "core/UserDefaults.h"
#include "popover/AskSection.h"
#include "support/Contrast.h"
#include "support/Screenshots.h"
#include "support/TempDir.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QLayout>

#include <gtest/gtest.h>

namespace tz::test {
namespace {

class LastCommentCardTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json"))); }
    void TearDown() override {
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
        UserDefaults::setSharedForTesting(nullptr);
    }

    // The card showing `data`, laid out at the tray window's card width.
    std::unique_ptr<popover::LastCommentCard> card(const popover::LastCommentPreviewData& data) {
        auto c = std::make_unique<popover::LastCommentCard>([](const QUrl&) { return true; });
        c->show(data);
        c->resize(kWidth, c->heightForWidth(kWidth) > 0 ? c->heightForWidth(kWidth) : c->sizeHint().height());
        c->QWidget::show();
        c->layout()->activate();
        return c;
    }

    static popover::LastCommentPreviewData comment(const QString& text) {
        popover::LastCommentPreviewData d;
        d.text = text;
        d.authorName = QStringLiteral("Nova");
        d.projectName = QStringLiteral("Personal");
        d.objectName = QStringLiteral("Weekly sync");
        d.date = QDateTime(QDate(2026, 3, 4), QTime(14, 5));
        return d;
    }

    static constexpr int kWidth = 300;
    TempDir dir;
};

// Names longer than the card end in "…" inside the label, never cut in a glyph;
// the footer's time stays whole after a shortened author and project.
TEST_F(LastCommentCardTest, LongNamesAreShortenedWithAnEllipsisAndTheTimeStays) {
    popover::LastCommentPreviewData data = comment(QStringLiteral("Short reply."));
    const QString longName = QStringLiteral("Quarterly planning of the Wolkenstein-Bergenthal integration programme");
    data.objectName = longName;
    data.authorName = QStringLiteral("Maximiliana Wolkenstein-Bergenthal von Hohenlohe");
    data.projectName = QStringLiteral("Infrastructure and operations");
    const auto c = card(data);
    const QString time = QStringLiteral(" · ") + QLocale().toString(data.date.toLocalTime().time(), QLocale::ShortFormat);

    for (popover::ElidedLabel* label : {c->objectLabel(), c->footerLabel()}) {
        const QString shown = label->shownText();
        EXPECT_LT(label->width(), kWidth);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("\u2026"))) << shown.toStdString();
        EXPECT_LT(shown.size(), label->text().size());
    }
    EXPECT_EQ(c->objectLabel()->text(), longName) << "the whole name stays the label's (assistive tools read it)";
    EXPECT_TRUE(c->objectLabel()->shownText().startsWith(QStringLiteral("Quarterly")));
    EXPECT_TRUE(c->footerLabel()->shownText().startsWith(QStringLiteral("Maxim")));
    EXPECT_TRUE(c->footerLabel()->shownText().endsWith(QStringLiteral("\u2026") + time))
        << c->footerLabel()->shownText().toStdString();

    data.text = QStringLiteral("A reply with **bold** words, a [link](https://x.example/a) and more text. ").repeated(40);
    const auto looked = card(data);
    for (bool dark : {false, true}) {
        switchAppearance(dark);
        looked->grab().save(screenshotPath(QStringLiteral("last-comment-card-long-") + (dark ? "dark.png" : "light.png")));
    }
    switchAppearance(false);

    // Short names show whole.
    const auto short_ = card(comment(QStringLiteral("Short reply.")));
    EXPECT_EQ(short_->objectLabel()->shownText(), QStringLiteral("Weekly sync"));
    EXPECT_EQ(short_->footerLabel()->shownText(), QStringLiteral("Nova · Personal") + time);
}

// The comment's lines are built from the start of its text, no more than they can
// show: a 100 kB comment costs what a short one does. Text that goes on past the
// second line ends it with "…"; a short one shows whole, as it always did.
TEST_F(LastCommentCardTest, TheCommentsTwoLinesHoldOnlyWhatTheyShowAndEndInAnEllipsis) {
    const QString unit = QStringLiteral("A reply with **bold** words, a [link](https://x.example/a) and more text. ");
    for (const QString& message : {unit.repeated(3), unit.repeated(100'000 / unit.size() + 1)}) {
        const auto c = card(comment(message));
        ASSERT_EQ(c->commentText()->textLabels().size(), 1);
        const QLabel* label = c->commentText()->textLabels().front();
        EXPECT_LT(label->text().size(), 2'000) << "the label lays out only the start of the text";
        const QString whole = plainText(parseCommentInline(ZorvikCommentMarkup::compactText(message, {}, std::nullopt)));
        const QString shown = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        ASSERT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
        EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("A reply with bold words, a link and more text. A reply")));
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("<div style=\"white-space:pre-wrap\">A reply with <b>bold</b>")));
        // The lines hold the text up to the ellipsis: two lines at the label's width, the second not empty.
        QTextDocument laidOut;
        laidOut.setDocumentMargin(0);
        laidOut.setDefaultFont(label->font());
        QTextOption wrap = laidOut.defaultTextOption();
        wrap.setWrapMode(QTextOption::WordWrap);
        laidOut.setDefaultTextOption(wrap);
        laidOut.setHtml(label->text());
        laidOut.setTextWidth(label->contentsRect().width());
        (void)laidOut.size();
        EXPECT_EQ(laidOut.begin().layout()->lineCount(), 2) << shown.toStdString();
        EXPECT_LE(label->height(), 2 * label->fontMetrics().lineSpacing() + 1);
    }

    const QString reply = QStringLiteral("Notes say *blue*, see @Ann#u1 and\nhttps://x.example/a.");
    const auto small = card(comment(reply));
    QLabel* label = small->commentText()->textLabels().front();
    EXPECT_EQ(QTextDocumentFragment::fromHtml(label->text()).toPlainText(),
              plainText(parseCommentInline(ZorvikCommentMarkup::compactText(reply, {}, std::nullopt))));
    EXPECT_TRUE(label->text().contains(QStringLiteral("<i>blue</i>")));

    // Its link reads on the card in both appearances (the toolkit's own link blue does not on dark).
    for (bool dark : {false, true}) {
        switchAppearance(dark);
        const QString color = TaviTheme::accentText().resolve(dark).name();
        EXPECT_TRUE(label->text().contains(QStringLiteral("<a href=\"https://x.example/a\" style=\"color:") + color))
            << label->text().toStdString();
        EXPECT_GE(contrastRatio(QColor(color), TaviTheme::canvas().resolve(dark)), 4.5);
    }
    switchAppearance(false);
}

}  // namespace
}  // namespace tz::test
