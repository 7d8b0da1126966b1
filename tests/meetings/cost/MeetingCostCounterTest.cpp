/*
 * Tests the running meeting cost counter: loading and bounding its settings, counting, pausing and
 * stopping, and driving its panel. The fixture supplies a ManualClock, so a test can move on by an
 * hour at once and timers fall due through advance(). It also supplies a factory whose panels
 * tally their calls in a shared PanelLog. The default locale is pinned to US English, because the
 * default currency and the formatted amounts depend on it.
 */
#include "core/SettingsFixture.h"
#include "meetings/MeetingCostCounter.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QLocale>

#include <cmath>

using namespace tz;
using namespace tz::meetings;

namespace {
// Counts what the counter asks of its panel.
struct PanelLog {
    int created = 0;
    int shown = 0;
    int hidden = 0;
};

class RecordingPanel final : public MeetingCostPanelPresenter {
public:
    // Counting in the constructor shows when the counter asks for a panel, apart from whether it
    // then shows it.
    explicit RecordingPanel(PanelLog& log) : log_(log) { ++log_.created; }
    void show() override { ++log_.shown; }
    void hide() override { ++log_.hidden; }

private:
    // A reference into the fixture, so the counts outlive the panel, which is handed over to the
    // counter.
    PanelLog& log_;
};

class MeetingCostCounterTest : public tz::test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // The default locale is global to the process, so TearDown has to put the system one back
        // for the tests that follow.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        SettingsFixture::TearDown();
    }

    // The factory captures the fixture and has to stay usable as long as the counter lives.
    // Counters are locals of the test body and so are gone before the fixture.
    std::unique_ptr<MeetingCostCounter> makeCounter(bool presents = true) {
        return std::make_unique<MeetingCostCounter>(
            presents, [this](MeetingCostCounter&) { return std::make_unique<RecordingPanel>(panels_); }, clock_);
    }

    tz::test::ManualClock clock_;
    PanelLog panels_;
};
}  // namespace

TEST_F(MeetingCostCounterTest, LoadsStoredSettingsWithinTheirBounds) {
    struct Case {
        QJsonObject stored;
        qint64 people;
        double salary;
        QString currency;
        bool startsWithRecording;
    };
    // An empty store gives 5 people, a salary of 80000 and the currency of the locale.
    // Out-of-range values move to the nearest bound: 0 people become 1 and 900 become 500, a
    // salary of 3000000 becomes 2000000 and 5000 becomes 10000. Values of the wrong type, such as
    // "seven", count as absent and give the default.
    const Case cases[] = {
        {{}, 5, 80000, QStringLiteral("USD"), false},
        {{{"meetingCostParticipants", 0}, {"meetingCostAnnualSalary", 3000000}}, 1, 2000000, QStringLiteral("USD"),
         false},
        {{{"meetingCostParticipants", 900}, {"meetingCostAnnualSalary", 5000}}, 500, 10000, QStringLiteral("USD"),
         false},
        {{{"meetingCostCurrency", "JPY"}, {"meetingCostStartsWithRecording", true}}, 5, 80000, QStringLiteral("JPY"),
         true},
        {{{"meetingCostParticipants", "seven"}, {"meetingCostStartsWithRecording", "yes"}}, 5, 80000,
         QStringLiteral("USD"), false},
    };
    for (const Case& c : cases) {
        storeRaw(c.stored);
        const auto counter = makeCounter();
        EXPECT_EQ(counter->participants(), c.people);
        EXPECT_EQ(counter->annualSalary(), c.salary);
        EXPECT_EQ(counter->currencyCode(), c.currency);
        EXPECT_EQ(counter->startsWithRecording(), c.startsWithRecording);
    }
    // A stored out-of-range salary is written back only when it is next set.
    storeRaw({{"meetingCostAnnualSalary", 3000000}});
    // Created for its effect on the store alone: loading bounds the value in memory and must leave
    // the stored 3000000 as it is.
    const auto counter = makeCounter();
    EXPECT_EQ(defaults().typedDouble("meetingCostAnnualSalary"), 3000000.0);
}

TEST_F(MeetingCostCounterTest, DefaultCurrencyFollowsTheLocaleWhenItIsOneOfTheFour) {
    // The yen is not among the four currencies offered as a default, and the C locale names no
    // currency, so both fall back to EUR. A stored JPY is kept all the same, as the loading test
    // shows.
    const std::pair<QLocale, QString> cases[] = {
        {QLocale(QLocale::German, QLocale::Switzerland), QStringLiteral("CHF")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("GBP")},
        {QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("EUR")},
        {QLocale::c(), QStringLiteral("EUR")},
    };
    for (const auto& [locale, code] : cases) {
        // Has to come before makeCounter(), since the default currency is chosen when the counter
        // is created.
        QLocale::setDefault(locale);
        EXPECT_EQ(makeCounter()->currencyCode(), code) << locale.name().toStdString();
    }
}

TEST_F(MeetingCostCounterTest, SettersBoundStoreAndReRateARunningCount) {
    const auto counter = makeCounter();
    counter->start();
    clock_.advance(Seconds(60));
    // The setter bounds the value first and stores the bounded one, so 501 is saved as 500.
    counter->setParticipants(501);
    EXPECT_EQ(counter->participants(), 500);
    EXPECT_EQ(defaults().typedInt("meetingCostParticipants"), 500);
    // The first minute stays at five people; the rest is priced at 500.
    const double firstMinute = MeetingCostRate{5, 80000}.perSecond() * 60;
    EXPECT_NEAR(counter->cost(clock_.now()), firstMinute, 1e-9);
    clock_.advance(Seconds(10));
    // About 4.84 for the first minute at five people, plus 10 s at a hundred times that rate,
    // about 80.75.
    EXPECT_NEAR(counter->cost(clock_.now()), firstMinute + (MeetingCostRate{500, 80000}.perSecond() * 10), 1e-9);

    counter->setAnnualSalary(5000);
    EXPECT_EQ(counter->annualSalary(), 10000);
    EXPECT_EQ(defaults().typedDouble("meetingCostAnnualSalary"), 10000.0);
    // NaN has no nearest bound and is ignored, so the salary stays at 10000. Infinity does have
    // one and becomes 2000000.
    counter->setAnnualSalary(std::nan(""));
    EXPECT_EQ(counter->annualSalary(), 10000);
    counter->setAnnualSalary(std::numeric_limits<double>::infinity());
    EXPECT_EQ(counter->annualSalary(), 2000000);

    counter->setCurrencyCode(QStringLiteral("GBP"));
    EXPECT_EQ(defaults().string("meetingCostCurrency"), QStringLiteral("GBP"));
    EXPECT_EQ(counter->format(4.5, 2), QStringLiteral("£4.50"));
    counter->setStartsWithRecording(true);
    EXPECT_EQ(defaults().typedBool("meetingCostStartsWithRecording"), true);
}

TEST_F(MeetingCostCounterTest, CountsAnHourAndIgnoresPausedTime) {
    const auto counter = makeCounter();
    counter->start();
    EXPECT_TRUE(counter->isActive());
    EXPECT_EQ(panels_.created, 1);
    EXPECT_TRUE(counter->isPanelVisible());

    clock_.advance(Seconds(3600));
    // Five people at 58.14 an hour each; the tolerance allows for rounding to cents.
    EXPECT_NEAR(counter->cost(clock_.now()), 290.70, 0.005);
    EXPECT_EQ(counter->tip(clock_.now())->text, QStringLiteral("Could have been 29 pizzas 🍕"))
        << "index 240: the dearest affordable rows rotate";

    counter->togglePause();
    EXPECT_TRUE(counter->isPaused());
    // Kept for comparison: the tip follows the counted time, so it must not move on during the 600
    // s of pause.
    const auto tipWhilePaused = counter->tip(clock_.now());
    clock_.advance(Seconds(600));
    EXPECT_NEAR(counter->elapsed(clock_.now()), 3600, 1e-9);
    EXPECT_EQ(counter->tip(clock_.now()), tipWhilePaused);
    counter->togglePause();
    clock_.advance(Seconds(15));
    // The hour before the pause plus the 15 s after it; the 600 s between are left out.
    EXPECT_NEAR(counter->elapsed(clock_.now()), 3615, 1e-9);
}

TEST_F(MeetingCostCounterTest, StopShowsTheSummaryForNinetySecondsUnlessANewCountStarts) {
    const auto counter = makeCounter();
    counter->start();
    clock_.advance(Seconds(100));
    counter->togglePause();
    // Stopping from a pause must not charge the 50 s that pass before stop(), so the total at the
    // pause is the one expected below.
    const double atPause = counter->cost(clock_.now());
    clock_.advance(Seconds(50));
    counter->hidePanel();
    counter->stop();
    EXPECT_TRUE(counter->isFinished());
    EXPECT_EQ(counter->finishedAt(), clock_.now());
    EXPECT_TRUE(counter->isPanelVisible()) << "a hidden panel comes back with the total";
    // Asking for a later time gives the same total, because a finished count no longer grows.
    EXPECT_DOUBLE_EQ(counter->cost(clock_.now().addSecs(500)), atPause);
    // A finished count keeps its total when the settings change.
    counter->setParticipants(50);
    EXPECT_DOUBLE_EQ(counter->cost(clock_.now()), atPause);
    // The summary uses tip index 0 whatever the length of the count. "$58" is the hourly cost of
    // one person at 80000, 58.14, without decimals.
    EXPECT_EQ(counter->tip(clock_.now()), MeetingCostComparisons::tip(atPause, 0, QStringLiteral("$58")));

    // 89 s and then 1 s more test both sides of the limit: the summary is still there just before
    // 90 s and gone at 90 s.
    clock_.advance(Seconds(89));
    EXPECT_TRUE(counter->isFinished());
    clock_.advance(Seconds(1));
    EXPECT_FALSE(counter->meter().has_value());
    EXPECT_FALSE(counter->isPanelVisible());

    counter->start();
    counter->stop();
    clock_.advance(Seconds(30));
    counter->start();  // within the summary: a new count that the old timer never ends
    // The first summary would have ended 60 s into the new count, so 120 s goes well past the
    // moment its timer was due.
    clock_.advance(Seconds(120));
    EXPECT_TRUE(counter->isActive());
    EXPECT_NEAR(counter->elapsed(clock_.now()), 120, 1e-9);
}

TEST_F(MeetingCostCounterTest, OperationsWithoutACountDoNothing) {
    const auto counter = makeCounter();
    counter->stop();
    counter->togglePause();
    counter->showPanel();
    EXPECT_FALSE(counter->meter().has_value());
    // showPanel() without a count must not even create a panel.
    EXPECT_EQ(panels_.created, 0);
    EXPECT_FALSE(counter->isPanelVisible());
    EXPECT_EQ(counter->cost(clock_.now()), 0);
    EXPECT_FALSE(counter->tip(clock_.now()).has_value());

    // A counter that presents no panel still tracks the panel flag.
    const auto quiet = makeCounter(false);
    quiet->start();
    // The flag follows the count and not a real panel, since the factory is never called here.
    EXPECT_TRUE(quiet->isPanelVisible());
    EXPECT_EQ(panels_.created, 0);
}

TEST_F(MeetingCostCounterTest, ClosePanelHidesARunningCountAndDismissesAFinishedOne) {
    const auto counter = makeCounter();
    counter->start();
    counter->closePanel();
    EXPECT_TRUE(counter->isActive());
    EXPECT_FALSE(counter->isPanelVisible());
    // Closing during a count hides the panel once and leaves the count running, so showPanel() can
    // bring it back.
    EXPECT_EQ(panels_.hidden, 1);
    counter->showPanel();
    EXPECT_TRUE(counter->isPanelVisible());
    counter->stop();
    counter->closePanel();
    EXPECT_FALSE(counter->meter().has_value());
    // Dismissing the summary early also has to cancel its 90 s timer, which would otherwise still
    // be waiting.
    EXPECT_EQ(clock_.pendingTimers(), 0);
}

TEST(MeetingCostTextsTest, SymbolsAndElapsedStrings) {
    EXPECT_EQ(MeetingCostCounter::symbol("EUR"), QStringLiteral("€"));
    EXPECT_EQ(MeetingCostCounter::symbol("USD"), QStringLiteral("$"));
    EXPECT_EQ(MeetingCostCounter::symbol("GBP"), QStringLiteral("£"));
    // CHF is its own symbol, and a code without a known symbol, like SEK, is returned unchanged.
    EXPECT_EQ(MeetingCostCounter::symbol("CHF"), QStringLiteral("CHF"));
    EXPECT_EQ(MeetingCostCounter::symbol("SEK"), QStringLiteral("SEK"));

    // Seconds are cut, not rounded, so 59.9 stays at 0:59. Hours appear from 3600 on, and minutes
    // are then padded: 36125 s is 10:02:05. Negative values and NaN show as zero.
    const std::pair<double, QString> cases[] = {
        {59.9, "0:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {10 * 3600 + 125, "10:02:05"}, {-5, "0:00"},
        {std::nan(""), "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(MeetingCostCounter::elapsedString(seconds), text);
}
