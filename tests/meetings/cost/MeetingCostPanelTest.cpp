/*
 * Exercises the running cost of a meeting as it appears in a card, in the floating panel that
 * holds a card, and in a section with set-up and running controls. The widget tests build a
 * counter on a clock, change it by its setters or by clicks, and then read texts, geometry, timers
 * and colours. With a manual clock the counted time is exact, while animations and redraw timers
 * still need real time in the event loop. The first three tests need no display and no counter,
 * because they call static rules for placement, hit zones and salary steps.
 */
#include "core/SettingsFixture.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "meetings/MeetingCostCard.h"
#include "meetings/MeetingCostPanel.h"
#include "meetings/MeetingCostSection.h"
#include "meetings/MeetingCostSymbols.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/Screenshots.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QHelpEvent>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>

using namespace tz;
using namespace tz::meetings;

namespace {
using tz::test::screenshotPath;

// The predicate never becomes true, so this runs the event loop for the whole time given. It
// spends real time; a ManualClock stays where it is.
void settle(int ms) {
    tz::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

bool xdotool(const QStringList& args, QByteArray* output = nullptr) {
    return tz::test::runProgram(QStringLiteral("xdotool"), args, 5000, output);
}

// The result of the run is not looked at: when it fails, the output stays empty and so does the
// string returned. A caller that compares two results must first make sure that one is not empty,
// or two failures would count as an unchanged focus.
QString focusedWindow() {
    QByteArray out;
    xdotool({"getwindowfocus"}, &out);
    return QString::fromLatin1(out).trimmed();
}

// Fixes the default locale at US English, so that texts such as 10,000 and $291/h can be compared
// literally on a machine set to another language.
class MeetingCostPanelTest : public tz::test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Undoes changes that hold for the whole process. The tests leave the dark override at
    // whatever their last loop set, and without this reset the next test would start in that
    // appearance.
    void TearDown() override {
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
        QLocale::setDefault(QLocale::system());
        SettingsFixture::TearDown();
    }

    // The factory hands the controller to the counter, which owns it, and keeps a bare pointer on
    // the way so that tests can reach the panel. The counter goes on reading the clock after
    // construction, so a test declares the clock first and it is destroyed last.
    std::unique_ptr<MeetingCostCounter> makeCounter(Clock& clock) {
        return std::make_unique<MeetingCostCounter>(
            true,
            [this](MeetingCostCounter& counter) {
                auto controller = std::make_unique<MeetingCostPanelController>(counter);
                controller_ = controller.get();
                return controller;
            },
            clock);
    }

    // Null until the factory has run, and the controller may itself have no panel, so the tests
    // assert the result after start() before they use it.
    MeetingCostPanelWindow* panel() const { return controller_ ? controller_->panel() : nullptr; }

    // Not owned: valid as long as the counter made last by makeCounter() lives.
    MeetingCostPanelController* controller_ = nullptr;
};
}  // namespace

// Runs placement() on made-up work areas, so no second monitor is needed. The panel is 312 by 196
// px and coordinates are those of the whole desktop: the right area starts at x = 1280 and ends at
// 3200. The frame saved at (3000, 950) has its centre near (3155, 1047), which is on the right
// area, so x is cut to 3200 - 312 = 2888 and y to 1080 - 196 = 884.
TEST(MeetingCostPlacementTest, SavedFramesLandInsideTheScreenThatHoldsTheirCentre) {
    const QRect left(0, 0, 1280, 800);
    const QRect right(1280, 0, 1920, 1080);
    const QList<QRect> both{left, right};
    struct Case {
        std::optional<QRect> saved;
        QList<QRect> areas;
        std::optional<QRect> primary;
        QPoint expected;
    };
    // The centre decides which area a saved frame belongs to, not its corner or its overlap. In
    // the low work area the expected y is 150 - 196 = -46, so it is the top of the panel that
    // sticks out.
    const Case cases[] = {
        // Nothing saved: 16 px in from the top-right corner of the primary work area.
        {std::nullopt, both, left, {1280 - 312 - 16, 16}},
        // Saved on the right screen, wholly inside: kept.
        {QRect(2000, 300, 312, 196), both, left, {2000, 300}},
        // Centre on no screen (that screen is gone): the default place.
        {QRect(4000, 300, 312, 196), both, left, {1280 - 312 - 16, 16}},
        // Hanging off the right screen's right and bottom edges: pulled inside it.
        {QRect(3000, 950, 312, 196), both, left, {3200 - 312, 1080 - 196}},
        // Another size: the top-left corner stays, the size is the panel's own.
        {QRect(100, 100, 600, 400), both, left, {100, 100}},
        // A work area lower than the panel: aligned with its bottom edge.
        {std::nullopt, {QRect(0, 0, 1280, 150)}, QRect(0, 0, 1280, 150), {1280 - 312 - 16, 150 - 196}},
        // No screen at all.
        {std::nullopt, {}, std::nullopt, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingCostPanelController::placement(c.saved, c.areas, c.primary), c.expected);
}

// A press where reachesContent() is false moves the panel instead of reaching a button. At y = 16
// the answer depends on x, because title and buttons share the header: a zone too wide would
// swallow drags, one too narrow would leave buttons dead.
TEST(MeetingCostPanelZonesTest, HeaderCornerAndFooterReachTheContent) {
    EXPECT_TRUE(MeetingCostPanelWindow::reachesContent({250, 16}));   // header buttons
    EXPECT_FALSE(MeetingCostPanelWindow::reachesContent({100, 16}));  // title: drags
    EXPECT_TRUE(MeetingCostPanelWindow::reachesContent({20, 180}));   // footer strip
    EXPECT_FALSE(MeetingCostPanelWindow::reachesContent({150, 100})); // total: drags
}

// The step depends on the salary and on the direction. At 100000 it is 5000 down but 10000 up, and
// at 300000 it is 10000 down but 50000 up, so a boundary value uses the finer grid below it and
// the coarser one above. A salary between grid points moves to the next point on that side: 82500
// gives 80000 or 85000. Lowering 10000 leaves it at 10000.
TEST(MeetingCostCardRulesTest, SalaryStepsSnapToTheGrid) {
    const std::tuple<double, double, double> cases[] = {
        {82500, 80000, 85000}, {100000, 95000, 110000}, {300000, 290000, 350000},
        {12000, 10000, 15000}, {1990000, 1950000, 2000000}, {10000, 10000, 15000},
    };
    for (const auto& [salary, lower, raise] : cases) {
        EXPECT_DOUBLE_EQ(MeetingCostCard::lowerSalaryStep(salary), lower) << salary;
        EXPECT_DOUBLE_EQ(MeetingCostCard::raiseSalaryStep(salary), raise) << salary;
    }
}

// Takes one card through counting, paused and finished. The minute rate is not derived from the
// rounded hourly one: 291 / 60 would show as $4.85, while $4.84 matches an unrounded rate of about
// $290.6 an hour.
TEST_F(MeetingCostPanelTest, CardShowsEachStateAndFollowsTheAppearance) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    tz::test::ManualClock clock;
    const auto counter = makeCounter(clock);
    MeetingCostCard card(*counter);
    card.show();

    counter->start();
    // 47 min 12 s is 2832 s, which the finished card shows again as 47:12. The waits in between
    // take real time but add nothing to the count, since the counter reads the manual clock.
    clock.advance(Seconds(47 * 60 + 12));
    counter->setParticipants(5);  // a change rebuilds the card at the new moment
    EXPECT_EQ(card.titleText(), QStringLiteral("Meeting cost"));
    EXPECT_EQ(card.rateLine(), QStringLiteral("$291/h · $4.84/min"));
    EXPECT_EQ(card.heatColor(), TaviTheme::warning().current());
    EXPECT_TRUE(card.pauseButton()->isVisible());
    // Each loop ends with the dark override in force, and it stays so until the next loop begins
    // with light.
    for (bool dark : {false, true}) {
        TaviTheme::setDarkOverrideForTesting(dark);
        card.update();
        settle(600);  // let the tip's transition finish
        card.grab().save(screenshotPath(QStringLiteral("meeting-cost-counting-%1.png").arg(dark ? "dark" : "light")));
    }

    // One button both pauses and resumes, so its symbol and its accessible name have to change
    // together; a stale name would tell a screen reader the wrong action.
    counter->togglePause();
    EXPECT_EQ(card.titleText(), QStringLiteral("Paused"));
    EXPECT_EQ(card.pauseButton()->symbol(), QStringLiteral("play.fill"));
    EXPECT_EQ(card.pauseButton()->accessibleName(), QStringLiteral("Resume"));
    for (bool dark : {false, true}) {
        TaviTheme::setDarkOverrideForTesting(dark);
        card.update();
        settle(600);  // let the tip's transition finish
        card.grab().save(screenshotPath(QStringLiteral("meeting-cost-paused-%1.png").arg(dark ? "dark" : "light")));
    }

    counter->stop();
    EXPECT_EQ(card.titleText(), QStringLiteral("Meeting over"));
    EXPECT_EQ(card.rateLine(), QStringLiteral("5 people · 47:12 · $291/h"));
    EXPECT_FALSE(card.pauseButton()->isVisible());
    EXPECT_EQ(card.closeButton()->accessibleName(), QStringLiteral("Close"));
    // A finished count can no longer be changed from the card. One button of each stepper pair is
    // checked here.
    EXPECT_FALSE(card.fewerPeopleButton()->isEnabled());
    EXPECT_FALSE(card.raiseSalaryButton()->isEnabled());
    for (bool dark : {false, true}) {
        TaviTheme::setDarkOverrideForTesting(dark);
        card.update();
        settle(600);  // let the tip's transition finish
        card.grab().save(screenshotPath(QStringLiteral("meeting-cost-finished-%1.png").arg(dark ? "dark" : "light")));
    }
}

// Lays out the footer with a text that may need more than the 84 px minimum. The label must take
// the width it needs, and its neighbours must make room instead of being covered.
TEST_F(MeetingCostPanelTest, FooterSalaryGrowsToShowLongCurrencyTexts) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    tz::test::ManualClock clock;
    const auto counter = makeCounter(clock);
    counter->setCurrencyCode(QStringLiteral("CHF"));
    counter->setAnnualSalary(2000000);
    MeetingCostCard card(*counter);
    card.show();
    settle(100);

    const auto label = card.salaryLabel();
    EXPECT_EQ(label.text, counter->format(2000000, 0) + QStringLiteral("/yr")) << "shown whole, not elided";
    EXPECT_GE(label.rect.width(), 84);
    // From left to right the footer holds the people stepper, the lower-salary button and the
    // salary label. The gap of more than 8 px keeps the two groups apart even when the label is at
    // its widest here.
    EXPECT_LE(card.lowerSalaryButton()->geometry().right(), label.rect.left());
    EXPECT_GT(card.lowerSalaryButton()->geometry().left(), card.morePeopleButton()->geometry().right() + 8);

    // The salary text has its hover help; the rest of the card's body has none.
    const auto hoverHelp = [&](QPointF at) {
        // Sending the help event directly avoids the hover delay. A widget without a tip ignores
        // such an event, so its acceptance tells whether the card answered; QToolTip::text() alone
        // could still hold an earlier tip.
        QHelpEvent help(QEvent::ToolTip, at.toPoint(), card.mapToGlobal(at.toPoint()));
        QApplication::sendEvent(&card, &help);
        return help.isAccepted() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(hoverHelp(label.rect.center()),
              QStringLiteral("Average annual salary per person; the counter adds 25 % employer costs"));
    EXPECT_EQ(hoverHelp(QPointF(card.width() / 2.0, 70)), QString()) << "the total has no hover help";

    // Going back to a short text shows that the width is worked out anew and does not stay at the
    // widest value it has had.
    counter->setCurrencyCode(QStringLiteral("USD"));
    counter->setAnnualSalary(80000);
    EXPECT_EQ(card.salaryLabel().rect.width(), 84) << "a short text keeps the minimum width";
    counter->setCurrencyCode(QStringLiteral("CHF"));
    counter->setAnnualSalary(2000000);
    settle(100);
    card.grab().save(screenshotPath(QStringLiteral("meeting-cost-long-salary.png")));
}

// The count runs on the manual clock but coins age in real time. Advancing the clock therefore
// earns money without letting a coin expire, and in the loop below it is the cap, not coins
// leaving, that holds the number at six.
TEST_F(MeetingCostPanelTest, CoinsAndCelebrationsFollowRisesOnlyWhileCounting) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    tz::test::ManualClock clock;
    const auto counter = makeCounter(clock);
    counter->setParticipants(500);
    counter->setAnnualSalary(2000000);  // about 404 a second: a coin is worth 5000
    MeetingCostCard card(*counter);
    card.show();
    // Time that passes before start() is not counted. If it were, these 1000 s would show up as a
    // large rise at the first build.
    clock.advance(Seconds(1000));
    counter->start();  // the first build at a new count spawns nothing
    EXPECT_EQ(card.coinsInFlight(), 0);
    EXPECT_FALSE(card.isBouncing());

    clock.advance(Seconds(1));  // 404: past the 100 and 250 milestones, no coin yet
    counter->setCurrencyCode(QStringLiteral("EUR"));
    EXPECT_EQ(card.coinsInFlight(), 0);
    EXPECT_TRUE(card.isBouncing());

    for (int i = 0; i < 9; ++i) {
        clock.advance(Seconds(13));  // about 5250 each: one coin per step
        // EUR is already set, so the call changes nothing on the card's face; it is made for the
        // rebuild, in which the card compares the new total with the last one.
        counter->setCurrencyCode(QStringLiteral("EUR"));
    }
    EXPECT_EQ(card.coinsInFlight(), 6) << "never more than six coins in flight";

    // The six coins must still be in flight at the check after stop(), so the real time spent
    // until then has to stay well under their life of 1.8 s. A longer wait than the 500 ms below
    // could make that check fail.
    counter->togglePause();
    const int coins = card.coinsInFlight();
    counter->setParticipants(100);  // a lower coin value while paused: no coin
    EXPECT_EQ(card.coinsInFlight(), coins);
    settle(500);
    card.grab().save(screenshotPath(QStringLiteral("meeting-cost-coins.png")));

    counter->togglePause();
    counter->stop();
    // A finished count does not grow with the clock, so the rebuild finds no rise after these 30 s
    // and lets no further coin go.
    clock.advance(Seconds(30));
    counter->setCurrencyCode(QStringLiteral("EUR"));
    EXPECT_EQ(card.coinsInFlight(), coins);
    settle(2000);
    EXPECT_EQ(card.coinsInFlight(), 0) << "each coin leaves 1.8 s after it rose";
}

TEST_F(MeetingCostPanelTest, TimelineRedrawsAtMostFourTimesASecondAndNotWhileHidden) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    // The system clock is used here because the rate of redraws is measured in real time, with a
    // count that really grows.
    const auto counter = makeCounter(Clock::system());
    counter->start();
    ASSERT_NE(panel(), nullptr);
    MeetingCostCard* card = panel()->card();
    // Lets the panel appear and its first builds finish, so that they are not counted in the two
    // seconds measured below.
    settle(300);
    ASSERT_TRUE(card->timelineRunning());

    // Four redraws a second make about 8 in two seconds. The lower limit of 6 allows for late
    // timers on a busy machine, the upper one of 9 for one more at the edge of the window.
    const int before = card->rebuildCount();
    settle(2000);
    const int perTwoSeconds = card->rebuildCount() - before;
    EXPECT_GE(perTwoSeconds, 6);
    EXPECT_LE(perTwoSeconds, 9);

    counter->hidePanel();
    // The hiding is worked off before the two numbers are taken. Both are compared afterwards:
    // equal paints alone would not show that the card has stopped rebuilding in the background.
    settle(100);
    const int rebuilds = card->rebuildCount();
    const int paints = card->paintCount();
    EXPECT_FALSE(card->timelineRunning());
    settle(1200);
    EXPECT_EQ(card->rebuildCount(), rebuilds);
    EXPECT_EQ(card->paintCount(), paints);

    counter->showPanel();
    // The card is visible again but its count stands still, so being shown must not be enough to
    // restart the timeline.
    counter->togglePause();
    settle(100);
    EXPECT_FALSE(card->timelineRunning()) << "a paused count is drawn only when it changes";
}

// Moves the real pointer with xdotool, because focus and stacking are decided by the window system
// and events sent inside Qt would bypass it. Another window holds the focus throughout. The steps
// build on one another: the place reached by the drag is expected again after the click and after
// hiding and showing.
TEST_F(MeetingCostPanelTest, PanelKeepsTheFocusWhereItWasDragsAndRemembersItsPlace) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    QWidget other;
    other.setWindowTitle(QStringLiteral("focused editor"));
    other.resize(300, 200);
    other.move(100, 100);
    other.show();
    other.activateWindow();
    settle(300);
    const QString focusBefore = focusedWindow();
    ASSERT_FALSE(focusBefore.isEmpty());

    tz::test::ManualClock clock;
    const auto counter = makeCounter(clock);
    counter->start();
    settle(300);
    ASSERT_NE(panel(), nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is x + width - 1, so 1 is added to get the edge itself. This place is
    // expected only while no frame has been saved.
    EXPECT_EQ(panel()->pos(), QPoint(screen.right() + 1 - 312 - 16, screen.top() + 16));
    EXPECT_EQ(focusedWindow(), focusBefore);

    // A press on the total drags the panel; the focus stays where it was.
    const QPoint grabAt = panel()->pos() + QPoint(120, 80);
    // Press, move and release are separate runs with waits between them, so that the panel has
    // handled the press before the pointer moves. It must then follow by the same distance, 200 px
    // left and 150 px down.
    ASSERT_TRUE(xdotool({"mousemove", QString::number(grabAt.x()), QString::number(grabAt.y()), "mousedown", "1"}));
    settle(100);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(grabAt.x() - 200), QString::number(grabAt.y() + 150)}));
    settle(100);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    settle(300);
    const QPoint moved = panel()->pos();
    EXPECT_EQ(moved, QPoint(screen.right() + 1 - 312 - 16 - 200, screen.top() + 16 + 150));
    EXPECT_EQ(focusedWindow(), focusBefore);
    // The new place is stored by the end of the drag, without the panel having to be hidden or
    // closed first.
    EXPECT_EQ(MeetingCostPanelController::savedFrame(), QRect(moved, QSize(312, 196)));

    // A click on a footer button reaches it and does not move the panel.
    const QPoint plus = panel()->card()->morePeopleButton()->mapToGlobal(QPoint(11, 11));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(plus.x()), QString::number(plus.y()), "click", "1"}));
    settle(300);
    // The count starts with five people, so a single click gives six; seven would mean that the
    // click arrived twice.
    EXPECT_EQ(counter->participants(), 6);
    EXPECT_EQ(panel()->pos(), moved);
    EXPECT_EQ(focusedWindow(), focusBefore);
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath(QStringLiteral("meeting-cost-panel-screen.png")));

    // Hidden and shown again: the same place.
    counter->hidePanel();
    settle(100);
    EXPECT_FALSE(panel()->isVisible());
    counter->showPanel();
    settle(100);
    EXPECT_EQ(panel()->pos(), moved);
}

// The saved corner is 100 px left of and 50 px above the screen's last pixel, which puts the
// frame's centre about 55 px past the right edge and 47 px past the bottom. With a single screen
// that centre is on no screen, the case for which placement() gives the default place. The check
// asks that the whole panel is on the screen, not at which spot.
TEST_F(MeetingCostPanelTest, ASavedPlaceOffScreenIsPulledBackOnScreen) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    MeetingCostPanelController::saveFrame(QRect(screen.right() - 100, screen.bottom() - 50, 312, 196));
    tz::test::ManualClock clock;
    const auto counter = makeCounter(clock);
    counter->start();
    settle(200);
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(screen.contains(panel()->frameGeometry())) << "the panel stays wholly on screen";
}

// Follows one section from collapsed through set-up, running, paused and ended to cleared. The
// order matters, since the states checked later result from the clicks made earlier.
TEST_F(MeetingCostPanelTest, SectionShowsSetUpAndRunningControls) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    tz::test::ManualClock clock;
    const auto counter = makeCounter(clock);
    QWidget frame;
    frame.setFixedWidth(336);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* section = new MeetingCostSection(*counter, &frame);
    layout->addWidget(section);
    taviAppearance(&frame);
    // A child counts as visible only when its window is shown. Without this call the checks for
    // hidden parts would pass whatever the section does.
    frame.show();
    settle(100);

    EXPECT_FALSE(section->setUp()->isVisible()) << "starts collapsed";
    EXPECT_FALSE(section->totalLabel()->isVisible());
    section->setExpanded(true);
    EXPECT_TRUE(section->setUp()->isVisible());
    EXPECT_EQ(section->hourlyLine()->text(),
              QStringLiteral("Average annual salary, plus 25 % employer costs = $58/h per person"));
    EXPECT_EQ(section->startButton()->text(), QStringLiteral("Start"));
    EXPECT_EQ(section->startButtonSymbol(), QStringLiteral("$"));
    EXPECT_FALSE(section->clearButton()->isVisible());
    frame.adjustSize();
    settle(100);
    frame.grab().save(screenshotPath(QStringLiteral("meeting-cost-section-setup.png")));

    // A salary below the bound is kept at the bound; the line follows.
    section->salaryField()->setFocus();
    section->salaryField()->setText(QStringLiteral("5000"));
    // setText() does not emit editingFinished, which Qt sends on Return or loss of focus, so the
    // test emits it. The typed 5000 becomes 10000, and with 25 % added that is 12500 a year, shown
    // as $7/h.
    emit section->salaryField()->editingFinished();
    EXPECT_EQ(counter->annualSalary(), 10000);
    EXPECT_EQ(section->salaryField()->text(), QStringLiteral("10,000"));
    EXPECT_EQ(section->hourlyLine()->text(),
              QStringLiteral("Average annual salary, plus 25 % employer costs = $7/h per person"));
    // Typed grouping with spaces is read; text that is no number is refused and the field shows the salary kept.
    for (const auto& [typed, kept, shown] : {std::tuple{"85 000", 85000.0, "85,000"}, {"lots", 85000.0, "85,000"},
                                             {" 90,000 ", 90000.0, "90,000"}}) {
        // The unreadable entry comes after a good one: the 85000 that stays shows that refused
        // text neither clears the salary nor drops it to the lower bound.
        section->salaryField()->setText(QString::fromUtf8(typed));
        emit section->salaryField()->editingFinished();
        EXPECT_EQ(counter->annualSalary(), kept) << typed;
        EXPECT_EQ(section->salaryField()->text(), QString::fromUtf8(shown)) << typed;
    }

    section->currencyMenu()->setCurrentIndex(2);
    // QComboBox keeps activated for choices made by the user and does not emit it for
    // setCurrentIndex(), so it is sent by hand.
    emit section->currencyMenu()->activated(2);
    EXPECT_EQ(counter->currencyCode(), QStringLiteral("GBP"));
    EXPECT_EQ(section->startButton()->text(), QStringLiteral("Start"));
    EXPECT_EQ(section->startButtonSymbol(), QStringLiteral("£"));

    section->startButton()->click();
    EXPECT_TRUE(section->runningControls()->isVisible());
    EXPECT_TRUE(section->statusDot()->isVisible());
    EXPECT_TRUE(section->totalTimelineRunning());
    // The clock is not moved again in this test, so these 125 s are the 2:05 in the last-meeting
    // line, however long the waits take.
    clock.advance(Seconds(125));
    section->panelButton()->click();
    EXPECT_FALSE(counter->isPanelVisible());
    EXPECT_EQ(section->panelButton()->text(), QStringLiteral("Show counter"));
    section->pauseButton()->click();
    EXPECT_EQ(section->pauseButton()->text(), QStringLiteral("Resume"));
    EXPECT_FALSE(section->totalTimelineRunning());
    settle(100);
    // The limit of 30 px leaves room for the 12 px margin. A header centred in the height that the
    // folded set-up leaves free would sit lower.
    EXPECT_LT(section->totalLabel()->mapTo(&frame, QPoint(0, 0)).y(), 30) << "the header stays at the top";
    frame.adjustSize();
    settle(100);
    frame.grab().save(screenshotPath(QStringLiteral("meeting-cost-section-running.png")));

    section->endButton()->click();
    EXPECT_TRUE(section->setUp()->isVisible());
    EXPECT_EQ(section->startButton()->text(), QStringLiteral("New"));
    EXPECT_EQ(section->startButtonSymbol(), QStringLiteral("£"));
    EXPECT_TRUE(section->clearButton()->isVisible());
    // The number of people can still be set on the counter after the end, and the last-meeting
    // line follows it.
    counter->setParticipants(7);
    EXPECT_EQ(section->lastMeetingLine()->text(), QStringLiteral("Last meeting: 2:05 · 7 people"));
    frame.adjustSize();
    settle(100);
    frame.grab().save(screenshotPath(QStringLiteral("meeting-cost-section-finished.png")));
    section->clearButton()->click();
    EXPECT_FALSE(section->totalLabel()->isVisible());
    EXPECT_FALSE(section->clearButton()->isVisible());

    // A change of the desktop's appearance recolours the header at once.
    for (bool dark : {true, false}) {
        // The ThemeChange event is what tells the section to take its colours again. Going through
        // both values makes sure that at least one of them is a real change, whatever the desktop
        // uses.
        TaviTheme::setDarkOverrideForTesting(dark);
        QEvent themeChange(QEvent::ThemeChange);
        QApplication::sendEvent(section, &themeChange);
        EXPECT_EQ(section->totalLabel()->palette().color(QPalette::WindowText),
                  TaviTheme::secondary().resolve(dark));
    }

    // A stored code the menu does not offer selects none of its items.
    counter->setCurrencyCode(QStringLiteral("JPY"));
    // Index -1 is QComboBox's empty selection. Leaving the former item selected would show a
    // currency that the counter does not use.
    EXPECT_EQ(section->currencyMenu()->currentIndex(), -1);
    counter->setCurrencyCode(QStringLiteral("CHF"));
    EXPECT_EQ(section->currencyMenu()->currentText(), QStringLiteral("CHF"));
}
