// The floating prompt card under the X server (Xvfb): where it shows, that it
// leaves the keyboard focus where it was, one prompt at a time, the countdown
// and the automatic close on the manual clock.
#include "meetings/MeetingPromptPanel.h"
#include "meetings/MeetingPromptView.h"

// ManualClock.h before the task helpers: both have a detail namespace.
#include "support/ManualClock.h"

#include "PromptTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <qcoro/qcorotimer.h>
#include <QMouseEvent>

using namespace tz;
using namespace tz::meetings;
using namespace tz::test;

namespace {

// Builds the card text that the tests share. A test that also needs the project menu sets
// noteOptions on the returned copy, and the title parameter lets a test tell two cards apart.
MeetingPromptPanel::Content content(const QString& title = "Meeting started?") {
    MeetingPromptPanel::Content c;
    c.title = title;
    c.subtitle = "Tavi can record & transcribe it \u00B7 5 credits/min";
    c.actionLabel = "Record";
    c.actionIcon = "media-record";
    c.dismissLabel = "Not now";
    return c;
}

class PromptPanelTest : public ::testing::Test {
protected:
    void SetUp() override { TZ_REQUIRE_SERVICE(hasDisplay(), "An X server"); }
    void TearDown() override { panel.close(); }
    // Advances in separate one-second calls, so tick(28) is 28 steps of the manual clock and takes
    // no real time.
    void tick(int seconds = 1) {
        for (int i = 0; i < seconds; ++i) clock.advance(Seconds(1));
    }
    // Only for a card shown with a countdown: without one countdownLabel() is null and this would
    // dereference it.
    QString countdownText() const { return panel.view()->countdownLabel()->text(); }

    // Declared before the panel, which takes it in its constructor. Members are destroyed in
    // reverse order, so the clock also outlives the panel and any timers it holds there.
    ManualClock clock;
    MeetingPromptPanel panel{clock};
};

TEST_F(PromptPanelTest, ShowsAtTheTopRightAboveOthersWithoutTakingTheFocus) {
    QWidget editor;
    editor.setWindowTitle("Someone's document");
    auto* field = new QLineEdit(&editor);
    editor.resize(500, 300);
    editor.move(100, 200);
    editor.show();
    editor.activateWindow();
    field->setFocus();
    // Waits until the X server and Qt both report the editor as focused. Without this starting
    // point the later focus checks could fail, or pass, for reasons that have nothing to do with
    // the card.
    ASSERT_TRUE(processEventsUntil([&] { return focusedWindow() == editor.winId() && editor.isActiveWindow(); }));

    // After the countdown text come the callbacks: the timeout first, then the dismiss button, a
    // third one these tests leave null, and the action button last.
    panel.show(content(), 30, "Recording in", nullptr, nullptr, nullptr, [] {});
    QWidget* window = panel.panel();
    ASSERT_TRUE(window);
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }));
    // Keeps handling events for 300 ms after the card is visible, so that a focus change arriving
    // late would still be seen below.
    settle(300);

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    // QRect::right() is left + width - 1, so the + 1 on both sides turns it into the true edge. On
    // an area 1920 wide starting at 0, the card's edge is expected at 1904, 16 pixels in.
    EXPECT_EQ(frame.right() + 1, area.right() + 1 - 16);
    EXPECT_EQ(frame.top(), area.top() + 16);
    EXPECT_EQ(frame.width(), 424);

    EXPECT_EQ(focusedWindow(), editor.winId()) << "the prompt took the X input focus";
    EXPECT_TRUE(editor.isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), field);
    // The input hint in WM_HINTS tells the window manager not to give this window the keyboard
    // focus.
    EXPECT_TRUE(xprop(window, "WM_HINTS").contains("Client accepts input or input focus: False"))
        << xprop(window, "WM_HINTS").toStdString();
    EXPECT_TRUE(xprop(window, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(xprop(window, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_UTILITY"));
    // 4294967295 is 0xFFFFFFFF, the value that _NET_WM_DESKTOP uses for a window on all desktops.
    EXPECT_TRUE(xprop(window, "_NET_WM_DESKTOP").contains("4294967295")) << "shown on every desktop";

    // Clicking a button does not take the focus either, and closes the card first.
    bool ran = false;
    // The first card has to go before the next show(), because a prompt is ignored while another
    // one is up.
    panel.close();
    panel.show(content(), 30, "Recording in", nullptr, nullptr, nullptr, [&] {
        ran = true;
        EXPECT_FALSE(panel.isShown()) << "closed before the callback";
    });
    panel.view()->actionButton()->click();
    // Proves that the callback ran at all; otherwise the expectation inside it would never have
    // been checked.
    EXPECT_TRUE(ran);
    settle();
    EXPECT_EQ(focusedWindow(), editor.winId());
}

TEST_F(PromptPanelTest, OnePromptAtATimeAndItsCountdownTimesOutOnTheLastTick) {
    int timeouts = 0, dismissals = 0, secondActions = 0;
    panel.show(content(), 30, "Recording in", [&] { ++timeouts; }, [&] { ++dismissals; }, nullptr, [] {});
    // Arrives while the first card is up and is dropped, not queued: the title and the 30 seconds
    // of the first card stay, and no second card follows once that one has timed out.
    panel.show(content("Meeting over?"), 60, "Auto-stopping in", nullptr, nullptr, nullptr, [&] { ++secondActions; });
    EXPECT_EQ(panel.view()->titleLabel()->text(), "Meeting started?");
    EXPECT_EQ(countdownText(), "Recording in 0:30");
    tick();
    EXPECT_EQ(countdownText(), "Recording in 0:29");
    // With the tick before, 29 of the 30 seconds are gone. The card still shows 0:01 here, and the
    // 30th tick closes it and runs the timeout, so 0:00 is not a state that lasts a further
    // second.
    tick(28);
    EXPECT_EQ(countdownText(), "Recording in 0:01");
    EXPECT_EQ(timeouts, 0);
    tick();
    EXPECT_EQ(timeouts, 1);
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(dismissals + secondActions, 0);

    // A pressed button stops the countdown: the timeout never runs afterwards.
    panel.show(content(), 125, "Closing in", [&] { ++timeouts; }, [&] { ++dismissals; }, nullptr, [] {});
    // 125 seconds are 2 * 60 + 5, and the seconds are padded to two digits.
    EXPECT_EQ(countdownText(), "Closing in 2:05");
    panel.view()->dismissButton()->click();
    EXPECT_EQ(dismissals, 1);
    // 200 seconds go well past the 125 of this card, so a countdown left running after the click
    // would have raised timeouts to 2.
    tick(200);
    EXPECT_EQ(timeouts, 1);

    // A negative time counts as zero. The timeout does not run inside show() but on the first
    // tick, which takes timeouts from 1 to 2.
    panel.show(content(), -5, "Closing in", [&] { ++timeouts; }, nullptr, nullptr, [] {});
    EXPECT_EQ(countdownText(), "Closing in 0:00");
    tick();
    EXPECT_EQ(timeouts, 2);
}

TEST_F(PromptPanelTest, WithoutCountdownItClosesBy45SecondsWithoutCallbacks) {
    int calls = 0;
    const auto c = MeetingPromptPanel::signInNotice(MeetingPromptPanel::SignInFeature::CaptureAndAsk);
    // All callbacks raise the same counter, so one check at the end covers the timeout, the
    // dismiss button and the action. Without a countdown there is no label, and the prefix text
    // goes unused.
    panel.show(c, std::nullopt, "ignored", [&] { ++calls; }, [&] { ++calls; }, nullptr, [&] { ++calls; });
    settle(300);
    saveScreenshot(panel.panel(), "sign-in-notice-prompt.png");
    EXPECT_EQ(panel.view()->countdownLabel(), nullptr);
    EXPECT_EQ(panel.view()->tertiaryButton(), nullptr);
    // 44.9 and 0.1 seconds test both sides of the 45-second limit: still shown just before it,
    // gone on reaching it.
    clock.advance(Seconds(44.9));
    EXPECT_TRUE(panel.isShown());
    clock.advance(Seconds(0.1));
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(calls, 0);
}

TEST_F(PromptPanelTest, DraggingTheBackgroundMovesTheCard) {
    panel.show(content(), 30, "Recording in", nullptr, nullptr, nullptr, [] {});
    QWidget* window = panel.panel();
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }));
    const QPoint before = window->pos();
    const QPoint grip(window->width() - 8, window->height() / 2);  // the card's margin, no control there
    const QPoint to = grip + QPoint(-60, 40);
    // Sends the event straight to the card's window. The global position is worked out from where
    // the window stands at that moment, so it shifts once the window has moved.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), window->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    };
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
    // A move event names no button of its own; the held left button appears only in the buttons
    // argument, as Qt delivers a drag.
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    // The card has already moved by (-60, 40), so the same local point now maps to a global point
    // that much further on. The release must not move the card again, or the offset below would be
    // doubled.
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(window->pos(), before + QPoint(-60, 40));
}

// The project list a moment later, as the service gives it.
QCoro::Task<QList<ZorvikProject>> answerLater(QList<ZorvikProject> answer) {
    // Waits in real time, not on the manual clock, so the tests let it finish with settle(). The
    // answer was passed by value, so a later change to the caller's list does not reach a load
    // already under way.
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return answer;
}

TEST_F(PromptPanelTest, TheProjectMenuLoadsItsListOncePerAppearance) {
    int loads = 0;
    QList<ZorvikProject> answer;  // an account without projects, or a failed load
    std::vector<std::optional<QString>> chosen;
    MeetingPromptNoteOptions::Callbacks callbacks;
    callbacks.onProjectChange = [&](std::optional<QString> id) { chosen.push_back(id); };
    // Captures by reference: each load counts itself and answers with what the list holds at the
    // time of that call, which lets the test fill it in between.
    callbacks.loadProjects = [&] {
        ++loads;
        return answerLater(answer);
    };
    auto options = std::make_shared<MeetingPromptNoteOptions>(true, false, std::nullopt, QList<ZorvikProject>{},
                                                              callbacks);
    auto c = content("Meeting over?");
    c.noteOptions = options;
    panel.show(c, 60, "Auto-stopping in", nullptr, nullptr, nullptr, [] {});
    // One load takes about 5 ms, so 300 ms leave room for many repeats if an empty answer led
    // straight to another request.
    settle(300);
    EXPECT_EQ(loads, 1) << "an empty answer is not asked again while the menu stays on screen";

    // Sync off hides the menu; on again shows it and tries once more.
    panel.view()->syncToggle()->click();
    EXPECT_TRUE(panel.view()->projectMenuButton()->isHidden());
    settle(50);
    EXPECT_EQ(loads, 1);
    answer = {{"p1", "Customer calls", "", true}};
    panel.view()->syncToggle()->click();
    settle(200);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(options->projects().size(), 1);
    panel.view()->syncToggle()->click();
    panel.view()->syncToggle()->click();
    settle(50);
    EXPECT_EQ(loads, 2) << "a filled list is not loaded again";

    // Choosing what is already selected changes nothing.
    options->setSelectedProjectId(std::nullopt);
    // The selection starts as nullopt, so the call before this one is no change. This one reports
    // p1 and the next is again no change, which leaves one entry in chosen.
    options->setSelectedProjectId(QString("p1"));
    options->setSelectedProjectId(QString("p1"));
    EXPECT_EQ(chosen, (std::vector<std::optional<QString>>{QString("p1")}));
}

TEST_F(PromptPanelTest, CountdownAndAutoCloseWaitWhileTheProjectMenuIsOpen) {
    const auto withOptions = [] {
        auto c = content("Meeting over?");
        c.noteOptions = std::make_shared<MeetingPromptNoteOptions>(
            true, false, std::nullopt, QList<ZorvikProject>{{"p1", "Customer calls", "", true}},
            MeetingPromptNoteOptions::Callbacks{});
        return c;
    };
    const auto openMenu = [&] {
        QToolButton* button = panel.view()->projectMenuButton();
        // popup() returns at once, while exec() would block the test until the menu closed.
        button->menu()->popup(button->mapToGlobal(QPoint(0, button->height())));
        EXPECT_TRUE(processEventsUntil([&] { return button->menu()->isVisible(); }));
    };
    const auto closeMenu = [&] { panel.view()->projectMenuButton()->menu()->hide(); };

    // The countdown stands still while the menu is open and goes on with the
    // rest of the second that was under way when it opened.
    int timeouts = 0;
    panel.show(withOptions(), 60, "Auto-stopping in", [&] { ++timeouts; }, nullptr, nullptr, [] {});
    // Ten full ticks have passed, 60 - 10 = 50, and half of the eleventh second is used up when
    // the menu opens.
    clock.advance(Seconds(10.5));
    EXPECT_EQ(countdownText(), "Auto-stopping in 0:50");
    openMenu();
    clock.advance(Seconds(120));
    ASSERT_TRUE(panel.isShown());
    EXPECT_EQ(countdownText(), "Auto-stopping in 0:50");
    EXPECT_EQ(timeouts, 0);
    closeMenu();
    // 0.5 + 0.4 seconds do not fill the interrupted second; the 0.1 that follows completes it and
    // brings 0:49. A restart with a full second would still show 0:50 there.
    clock.advance(Seconds(0.4));
    EXPECT_EQ(countdownText(), "Auto-stopping in 0:50");
    clock.advance(Seconds(0.1));
    EXPECT_EQ(countdownText(), "Auto-stopping in 0:49");
    clock.advance(Seconds(48));
    EXPECT_EQ(countdownText(), "Auto-stopping in 0:01");
    EXPECT_EQ(timeouts, 0);
    clock.advance(Seconds(1));
    EXPECT_EQ(timeouts, 1);
    EXPECT_FALSE(panel.isShown());

    // The automatic close of a prompt without countdown waits the same way.
    panel.show(withOptions(), std::nullopt, QString(), nullptr, nullptr, nullptr, [] {});
    // The time before and after the menu adds up: 30 + 14.9 + 0.1 = 45 seconds. The 100 seconds
    // with the menu open do not count.
    clock.advance(Seconds(30));
    openMenu();
    clock.advance(Seconds(100));
    EXPECT_TRUE(panel.isShown());
    closeMenu();
    clock.advance(Seconds(14.9));
    EXPECT_TRUE(panel.isShown());
    clock.advance(Seconds(0.1));
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// The owner retracts the card while its project menu is open: the card and its
// menu go, and the next card's automatic close runs as usual.
TEST_F(PromptPanelTest, ClosingTheCardWithItsMenuOpenLeavesTheNextCardsTimersRunning) {
    auto c = content("Meeting over?");
    c.noteOptions = std::make_shared<MeetingPromptNoteOptions>(
        true, false, std::nullopt, QList<ZorvikProject>{{"p1", "Customer calls", "", true}},
        MeetingPromptNoteOptions::Callbacks{});
    panel.show(c, std::nullopt, QString(), nullptr, nullptr, nullptr, [] {});
    QToolButton* button = panel.view()->projectMenuButton();
    // Guarded pointers, here and for the card below, become null when the object is destroyed, so
    // the test can look at both after close().
    QPointer<QMenu> menu = button->menu();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(processEventsUntil([&] { return menu->isVisible(); }));
    QPointer<QWidget> card = panel.panel();
    panel.close();
    // Carries out pending deleteLater() calls now, since the wait below needs the card to be
    // really destroyed and not just hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(processEventsUntil([&] { return card.isNull() && (menu.isNull() || !menu->isVisible()); }));

    panel.show(content(), std::nullopt, QString(), nullptr, nullptr, nullptr, [] {});
    QCoreApplication::processEvents();
    // If the open-menu pause of the first card carried over, this card would still be on screen
    // after its 45 seconds.
    clock.advance(Seconds(45));
    EXPECT_FALSE(panel.isShown()) << "the new card closes itself after its time";
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(PromptPanelTest, OutsideTextIsShownAsPlainText) {
    auto c = content("<b>Board</b> meeting");
    panel.show(c, 30, "Closing in", nullptr, nullptr, nullptr, [] {});
    // The format is the check that counts: text() returns the raw string in any format, while
    // QLabel's default, AutoText, would render these tags as bold.
    EXPECT_EQ(panel.view()->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel.view()->titleLabel()->text(), "<b>Board</b> meeting");
}

}  // namespace
