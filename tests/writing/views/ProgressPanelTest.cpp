/*
 * Drives the progress panel through its controllers and checks what a user would see: place and
 * size, labels, timing, dragging and buttons. Each test puts a state into the fixture's model with
 * setState, shows the panel, then finds its labels and buttons by object name. Elapsed time and
 * the hide delay follow the fixture's clock, so tests step it by hand, while focus and window
 * activation need real event processing. The panel's frame passes through UserDefaults under
 * kFrameKey, which some tests write before the first show and others read back.
 */
#include "WritingViewFixture.h"

#include "writing/views/WritingActivityPanel.h"
#include "writing/views/WritingPanelController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace tz::writing::test {
namespace {

// The helpers look only inside this fixture's own controller; tests that build a
// WritingPanelController must search that presenter's panel instead.
class ProgressPanelTest : public WritingViewFixture {
protected:
    QString text(const char* name) { return controller.panel()->findChild<QLabel*>(name)->text(); }
    QPushButton* button(const char* name) { return controller.panel()->findChild<QPushButton*>(name); }

    // Built from the base fixture's model and clock, which exist by then because base classes are
    // constructed first.
    WritingActivityPanelController controller{model, clock};
};

TEST_F(ProgressPanelTest, ShowsTopRightWithoutTakingTheKeyboardAndSavesItsFrame) {
    // Another window has the keyboard, as the app being written into would.
    QWidget other;
    auto* field = new QLineEdit(&other);
    other.resize(300, 60);
    other.show();
    other.activateWindow();
    // The focus checks below mean something only if the field really had the keyboard before the
    // panel appeared.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == field; }));

    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Generating;
        s.status = "Writing your draft…";
        // One minute before the 9:00:00 the clock stands at, so the label starts at 1:00; 61
        // seconds more make 121, shown as 2:01.
        s.generationStartedAt = QDateTime(QDate(2026, 1, 5), QTime(8, 59, 0), Qt::UTC);
    });
    controller.show();
    WritingActivityPanel* panel = controller.panel();
    ASSERT_TRUE(processEventsUntil([&] { return panel->isVisible(); }));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. With an area 1440 wide from 0, x is
    // 1439 + 1 - 292 - 16 = 1132.
    EXPECT_EQ(panel->geometry(), QRect(area.right() + 1 - 292 - 16, area.top() + 16, 292, 88));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    // Gives the window system time to activate the panel if it were going to, so that the negative
    // check below can fail.
    settle(150);
    EXPECT_FALSE(panel->isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(QApplication::focusWidget(), "still typing");
    EXPECT_EQ(field->text(), "still typing");

    EXPECT_EQ(text("writingProgressTitle"), "Tavi is writing…");
    EXPECT_EQ(text("writingProgressElapsed"), "1:00");
    clock.advance(Seconds(61));
    EXPECT_EQ(text("writingProgressElapsed"), "2:01");
    // Showing alone stores the frame, as "x y width height"; no drag is needed.
    EXPECT_EQ(UserDefaults::shared().string(WritingActivityPanelController::kFrameKey),
              QStringLiteral("%1 %2 292 88").arg(panel->x()).arg(panel->y()));
    shoot(panel, "progress-writing");

    // A failure makes it taller downwards; the top stays.
    const int top = panel->y();
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Finished;
        s.error = "The draft could not be pasted into the field. It is ready to copy from the writing window.";
        s.draftText = "Dear Ann, thanks for the numbers.";
    });
    controller.show();
    // x comes from the panel itself, so this checks the top, the width and the growth from 88 to
    // 112.
    EXPECT_EQ(panel->geometry(), QRect(panel->x(), top, 292, 112));
    EXPECT_EQ(text("writingProgressTitle"), "Your draft is ready to copy");
    EXPECT_EQ(button("writingProgressOpen")->text(), "Open draft");
    EXPECT_FALSE(button("writingProgressCancel")->isVisible());
    shoot(panel, "progress-failed-with-draft");

    // No show() follows: the state change alone relabels the visible panel. With an error but no
    // draft, the button offers details.
    setState([](WritingViewState& s) { s.draftText.clear(); });
    EXPECT_EQ(text("writingProgressTitle"), "Writing couldn’t finish");
    EXPECT_EQ(button("writingProgressOpen")->text(), "Open details");
    shoot(panel, "progress-failed");

    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Capturing;
        s.error.reset();
        s.status.clear();
        s.generationStartedAt.reset();
    });
    controller.show();
    EXPECT_EQ(text("writingProgressTitle"), "Capturing your screen…");
    EXPECT_FALSE(controller.panel()->findChild<QLabel*>("writingProgressElapsed")->isVisible());
    shoot(panel, "progress-capturing");
}

TEST_F(ProgressPanelTest, InsertedHidesFourSecondsLaterUnlessShownAgain) {
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Finished;
        s.status = "Inserted into Notes";
    });
    controller.show();
    ASSERT_TRUE(controller.panel()->isVisible());
    EXPECT_EQ(text("writingProgressTitle"), "Text inserted");
    shoot(controller.panel(), "progress-inserted");
    controller.dismissAfterCompletion();
    // The two steps straddle the limit: still visible at 3.9 s, hidden at 4.1 s.
    clock.advance(Seconds(3.9));
    EXPECT_TRUE(controller.panel()->isVisible());
    clock.advance(Seconds(0.2));
    EXPECT_FALSE(controller.panel()->isVisible());

    // A new run within the 4 s keeps the panel.
    controller.show();
    controller.dismissAfterCompletion();
    clock.advance(Seconds(2));
    // Showing again 2 s into the wait drops the pending hide rather than restarting it, so nothing
    // is left to fire 10 s later.
    controller.show();
    clock.advance(Seconds(10));
    EXPECT_TRUE(controller.panel()->isVisible());
    EXPECT_FALSE(controller.hideIsPending());
}

TEST_F(ProgressPanelTest, ASavedFrameOnAScreenIsKeptAndOneOffScreenIsNot) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    UserDefaults::shared().setString(WritingActivityPanelController::kFrameKey, "40 300 292 88");
    controller.show();
    // The saved x of 40 gives way only if the usable area starts further right.
    EXPECT_EQ(controller.panel()->pos(), QPoint(std::max(40, area.left()), 300));

    // A second controller, so that its first show has to place the panel from the saved frame.
    // That frame's centre lies on no screen, which leads to the default corner.
    WritingActivityPanelController fresh(model, clock);
    UserDefaults::shared().setString(WritingActivityPanelController::kFrameKey, "-5000 -5000 292 88");
    fresh.show();
    EXPECT_EQ(fresh.panel()->pos(), QPoint(area.right() + 1 - 292 - 16, area.top() + 16));
}

TEST_F(ProgressPanelTest, CloseHidesWithoutCancellingAndCancelCancels) {
    WritingPanelController presenter(model, clock);
    setState([](WritingViewState& s) { s.phase = WritingPhase::Generating; });
    presenter.showActivity();
    WritingActivityPanel* panel = presenter.activity().panel();
    EXPECT_EQ(panel->findChild<QPushButton*>("writingProgressClose")->toolTip(), "Hide progress; Tavi keeps working");
    // The top strip drags the panel; the close button's corner keeps its click.
    const QPoint start = panel->pos();
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(292 - 60, 10));
    // Built by hand so that the left button counts as held during the move. Its global point is
    // the press point plus (30, 20), the distance the panel must travel.
    QMouseEvent move(QEvent::MouseMove, QPointF(292 - 60 + 30, 10 + 20), panel->mapToGlobal(QPointF(292 - 30, 30)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(panel, &move);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(292 - 30, 30));
    // From the default corner, 16 px in, this ends 14 px past the right edge: a drag is not pulled
    // back. The release adds no movement either.
    EXPECT_EQ(panel->pos(), start + QPoint(30, 20));
    EXPECT_EQ(UserDefaults::shared().string(WritingActivityPanelController::kFrameKey),
              QStringLiteral("%1 %2 292 88").arg(panel->x()).arg(panel->y()));

    QTest::mouseClick(panel->findChild<QPushButton*>("writingProgressClose"), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(calls.isEmpty());

    presenter.showActivity();
    QTest::mouseClick(panel->findChild<QPushButton*>("writingProgressCancel"), Qt::LeftButton);
    // Exactly one call, so the earlier close click contributed none.
    EXPECT_EQ(calls, QStringList{"cancel"});
}

TEST_F(ProgressPanelTest, OpenShowsTheWindowWhenIdleAndThePanelAgainWhenBusy) {
    WritingPanelController presenter(model, clock);
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Finished;
        s.error = "Server error";
    });
    presenter.showActivity();
    QTest::mouseClick(presenter.activity().panel()->findChild<QPushButton*>("writingProgressOpen"), Qt::LeftButton);
    EXPECT_FALSE(presenter.activity().panel()->isVisible());
    ASSERT_TRUE(presenter.window());
    EXPECT_TRUE(presenter.window()->isVisible());

    // Hidden first, so the last check proves that openResult() does not bring the window back
    // during a run.
    presenter.hideWindow();
    setState([](WritingViewState& s) { s.phase = WritingPhase::Generating; });
    // Called directly, because a busy panel offers Cancel in place of the open button.
    presenter.openResult();
    EXPECT_TRUE(presenter.activity().panel()->isVisible());
    EXPECT_FALSE(presenter.window()->isVisible());
}

}  // namespace
}  // namespace tz::writing::test
