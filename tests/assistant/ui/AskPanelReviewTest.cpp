#include "assistant/ui/ActivityIndicator.h"
#include "assistant/ui/AskTaviConversationPanelController.h"
#include "assistant/ui/AskTaviConversationPanelView.h"
#include "assistant/ui/ConversationLoadingSkeleton.h"
#include "assistant/ui/ZorvikCommentText.h"

#include "AskPanelFixture.h"
#include "support/Services.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace tz::test {
namespace {

using namespace std::chrono_literals;

class AskPanelReviewTest : public AskPanelFixture {
protected:
    static bool xcb() { return hasDisplay() && QGuiApplication::platformName() == QLatin1String("xcb"); }
    // Messages m<from>…m<to - 1>, the user's and the assistant's in turn.
    static QList<AssistantConversationMessage> turns(int from, int to) {
        QList<AssistantConversationMessage> messages;
        for (int i = from; i < to; ++i)
            messages << (i % 2 ? answer(QString("m%1").arg(i)) : user(QString("m%1").arg(i)));
        return messages;
    }
};

// An older page does not move the conversation; a new message of a send brings it to the bottom,
// in one scroll that lands where the conversation ends once its rows have their heights.
TEST_F(AskPanelReviewTest, OlderPagesKeepTheViewAndASendScrollsToTheBottom) {
    QList<AssistantConversationMessage> older;
    for (int i = 0; i < 10; ++i) older << user(QString("m%1").arg(i));
    service.reply(page(turns(20, 40), thread("chat-1", true), 0, true, 1.0));
    service.hold(page(older, thread("chat-1", true)));

    AskTaviConversationPanelView view(*host, focus, pin);
    view.resize(440, 560);
    view.show();
    store->setPanelVisible(true);
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    auto atBottom = [&] { return !view.isScrollPending() && bar->maximum() > 0 && bar->value() == bar->maximum(); };
    ASSERT_TRUE(processEventsUntil([&] { return store->displayedMessages().size() == 20 && atBottom(); }, 5s));

    bar->setValue(0);
    view.loadOlderButton()->click();
    // While the page loads, the button is a disabled spinner.
    EXPECT_TRUE(processEventsUntil([&] {
        return store->isLoadingOlder() && !view.loadOlderButton()->isEnabled() && view.loadOlderSpinner()->isVisible();
    }, 5s));
    EXPECT_FALSE(view.isScrollPending());
    service.release();
    ASSERT_TRUE(processEventsUntil([&] {
        return store->displayedMessages().size() == 30 && !view.loadOlderSpinner()->isVisible() && !view.isScrollPending();
    }, 5s));
    EXPECT_EQ(bar->value(), 0);

    composer->setDraft("one more");
    view.send();
    EXPECT_TRUE(view.isScrollPending());
    EXPECT_TRUE(processEventsUntil(atBottom, 5s));
}

// A user who scrolls between a new message and the panel's scroll to it keeps their place,
// whether the scroll bar moved by an action (wheel, drag, keys) or was set directly.
TEST_F(AskPanelReviewTest, AScrollOfTheUserWinsOverAPendingScrollToANewMessage) {
    const std::vector<std::pair<const char*, std::function<void(QScrollBar*)>>> scrolls = {
        {"action", [](QScrollBar* bar) { bar->triggerAction(QAbstractSlider::SliderPageStepSub); }},
        {"set", [](QScrollBar* bar) { bar->setValue(bar->value() - 100); }},
    };
    for (const auto& [name, scrollUp] : scrolls) {
        SCOPED_TRACE(name);
        build();
        service.reply(page(turns(0, 20), thread("chat-1", true)));
        AskTaviConversationPanelView view(*host, focus, pin);
        view.resize(440, 560);
        view.show();
        store->setPanelVisible(true);
        QScrollBar* bar = view.scrollArea()->verticalScrollBar();
        ASSERT_TRUE(processEventsUntil([&] {
            return store->displayedMessages().size() == 20 && !view.isScrollPending() && bar->maximum() > 200 &&
                   bar->value() == bar->maximum();
        }, 5s));

        composer->setDraft("one more");
        view.send();
        ASSERT_TRUE(view.isScrollPending());
        scrollUp(bar);
        const int place = bar->value();
        ASSERT_LT(place, bar->maximum());
        ASSERT_TRUE(processEventsUntil([&] { return !view.isScrollPending(); }, 5s));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(bar->value(), place);
    }
}

// Messages that arrive while the panel is hidden are scrolled to once it shows and has laid them out.
TEST_F(AskPanelReviewTest, MessagesThatCameWhileThePanelWasHiddenAreScrolledToWhenItShows) {
    service.reply(page(turns(0, 20), thread("chat-1", true)));
    AskTaviConversationPanelView view(*host, focus, pin);
    view.resize(440, 560);
    store->setPanelVisible(true);
    ASSERT_TRUE(processEventsUntil([&] { return store->displayedMessages().size() == 20; }, 5s));
    settleEvents();
    EXPECT_TRUE(view.isScrollPending());

    view.show();
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    EXPECT_TRUE(processEventsUntil([&] {
        return !view.isScrollPending() && bar->maximum() > 0 && bar->value() == bar->maximum();
    }, 5s));
}

// Closing the panel while its file chooser is up answers the chooser as cancelled;
// the next panel closes on focus loss again.
TEST_F(AskPanelReviewTest, ClosingThePanelAnswersAnOpenFileChooser) {
    TZ_REQUIRE_SERVICE(xcb(), "An X display");
    AskTaviConversationPanelController controller;
    controller.show(*host, nullptr, false);
    QWidget* panel = controller.panel();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == panel; }, 5s));
    TaskProbe<std::optional<QString>> pick(controller.chooseAttachmentFile());
    ASSERT_TRUE(processEventsUntil([&] {
        auto* dialog = panel->findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }, 5s));
    controller.close();
    ASSERT_TRUE(pick.waitDone(5s));
    EXPECT_EQ(pick.value(), std::nullopt);
    EXPECT_FALSE(controller.isPresentingAttachmentPicker());
    EXPECT_EQ(controller.panel(), nullptr);

    controller.show(*host, nullptr, false);
    QWidget* again = controller.panel();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == again; }, 5s));
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(processEventsUntil([&] { return controller.panel() == nullptr; }, 5s));
}

// The compact text keeps its line limit in the font it is finally given.
TEST_F(AskPanelReviewTest, CompactTextLimitFollowsItsFont) {
    ZorvikCommentText::Content content;
    content.source = "one\ntwo\nthree\nfour\nfive six seven eight nine ten eleven twelve";
    content.presentation = ZorvikCommentText::Compact{2};
    ZorvikCommentText text(content, {});
    QFont big = TaviTheme::font(28);
    text.setTextFont(big);
    ASSERT_EQ(text.textLabels().size(), 1);
    QLabel* label = text.textLabels().front();
    EXPECT_EQ(label->text().contains("one two three four"), true);
    EXPECT_GE(label->maximumHeight(), 2 * QFontMetrics(big).lineSpacing());
    EXPECT_LT(label->maximumHeight(), 3 * QFontMetrics(big).lineSpacing());
}

}  // namespace
}  // namespace tz::test
