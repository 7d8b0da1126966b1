/*
 * Tests the cost arithmetic, the tips and the currency texts without a clock or a settings store:
 * moments are passed in as arguments. A rate turns people and salary into a cost per unit of time.
 * A meter banks cost and seconds at a pause or a change of rate and adds the stretch still running
 * on top. Tests whose text depends on the default locale use a fixture that pins it.
 */
#include "meetings/CurrencyFormat.h"
#include "meetings/MeetingCost.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

using namespace tz::meetings;

namespace {
// A fixed moment in UTC, so no change to or from summer time can shift the differences.
const QDateTime kTen(QDate(2026, 3, 2), QTime(10, 0, 0), Qt::UTC);

// Negative seconds are allowed and give a moment before the meter starts.
QDateTime at(int seconds) {
    return kTen.addSecs(seconds);
}

// Shared under two alias names, because TEST_F takes the name of the test suite from the fixture.
class PinnedLocale : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};
using MeetingCostTipTest = PinnedLocale;
using CurrencyFormatTest = PinnedLocale;
}  // namespace

TEST(MeetingCostRateTest, DerivesHourlyMinuteAndSecondCosts) {
    const MeetingCostRate rate{5, 80000};
    // One chain of numbers: 58.1395 per person and hour, times 5 is 290.6977 per hour, divided by
    // 60 is 4.84496 per minute, and by 60 again 0.080749 per second.
    EXPECT_NEAR(rate.perPersonHourly(), 58.1395, 1e-4);
    EXPECT_NEAR(rate.perHour(), 290.6977, 1e-4);
    EXPECT_NEAR(rate.perSecond(), 0.080749, 1e-6);
    EXPECT_NEAR(rate.perMinute(), 4.84496, 1e-5);
    auto meter = MeetingCostMeter::startingAt(rate, kTen);
    EXPECT_NEAR(meter.cost(at(3600)), 290.6977, 1e-4);
}

TEST(MeetingCostMeterTest, PausesResumesAndChargesEachSegmentAtItsRate) {
    const MeetingCostRate five{5, 80000};
    const MeetingCostRate ten{10, 80000};
    auto meter = MeetingCostMeter::startingAt(five, kTen);

    // Banks the first 30 s at the old rate. Without that, the new rate would also apply to time
    // already spent.
    meter.setRate(ten, at(30));
    EXPECT_DOUBLE_EQ(meter.elapsed(at(60)), 60);
    EXPECT_NEAR(meter.cost(at(60)), 30 * five.perSecond() + 30 * ten.perSecond(), 1e-9);

    meter.pause(at(60));
    // A copy to compare with: if a second pause banked anything or moved a time, the meters would
    // no longer be equal.
    const auto paused = meter;
    meter.pause(at(90));  // a second pause changes nothing
    EXPECT_EQ(meter, paused);
    EXPECT_DOUBLE_EQ(meter.elapsed(at(600)), 60);  // time paused is not counted

    meter.resume(at(600));
    const auto running = meter;
    meter.resume(at(650));  // resuming a running meter changes nothing
    EXPECT_EQ(meter, running);
    // 60 s banked before the pause plus the 10 s since resuming at 600. It also shows that the
    // resume at 650 did not move the start.
    EXPECT_DOUBLE_EQ(meter.elapsed(at(610)), 70);

    meter.setRate(ten, at(700));  // an equal rate banks nothing
    EXPECT_EQ(meter, running);
}

TEST(MeetingCostMeterTest, TimeBeforeTheRunningStartAddsNothing) {
    auto meter = MeetingCostMeter::startingAt({5, 80000}, kTen);
    EXPECT_EQ(meter.cost(at(-30)), 0);
    EXPECT_EQ(meter.elapsed(at(-30)), 0);
    // Pausing before the start would give a stretch of -30 s; it has to bank zero, not a negative
    // amount.
    meter.pause(at(-30));
    EXPECT_EQ(meter.bankedCost, 0);
    EXPECT_EQ(meter.bankedSeconds, 0);
}

TEST_F(MeetingCostTipTest, WalksFromTheDearestAffordableItemAndAdvisesEveryFifthTip) {
    struct Case {
        double cost;
        qint64 index;
        std::optional<QString> text;
        bool advice;
    };
    const QString advice = QStringLiteral("One person fewer saves €58/h. Tavi takes the notes 📝");
    // For 10 the walk starts at the pizza and is back at it at index 7. The opening phrase goes
    // round by four, so index 5 starts like index 1 and index 7 like index 3. Index 4 gives the
    // advice, but not at 1.49, where nothing is affordable and there is no tip at all. A negative
    // index counts as 0. For 1e300 the number of items stops at 9e18, which still fits in a
    // qint64.
    const Case cases[] = {
        {1.49, 0, std::nullopt, false},
        {1.49, 4, std::nullopt, false},
        {std::nan(""), 4, std::nullopt, false},
        {10, 0, QStringLiteral("Could have been 1 pizza 🍕"), false},
        {10, 1, QStringLiteral("That's 1 döner kebab 🥙"), false},
        {10, 2, QStringLiteral("Or, you know, 1 pint of beer 🍺"), false},
        {10, 3, QStringLiteral("Same money: 2 rubber ducks for debugging 🦆"), false},
        {10, 4, advice, true},
        {10, -3, QStringLiteral("Could have been 1 pizza 🍕"), false},
        {10, 5, QStringLiteral("That's 4 croissants 🥐"), false},
        {10, 7, QStringLiteral("Same money: 1 pizza 🍕"), false},
        {40000000, 0, QStringLiteral("Could have been 666 tiny houses 🏡"), false},
        {1e300, 1, QStringLiteral("That's 9,000,000,000,000,000,000 tiny houses 🏡"), false},
    };
    for (const Case& c : cases) {
        const auto tip = MeetingCostComparisons::tip(c.cost, c.index, QStringLiteral("€58"));
        SCOPED_TRACE(testing::Message() << "cost " << c.cost << " index " << c.index);
        ASSERT_EQ(tip.has_value(), c.text.has_value());
        // Both sides agree that there is no tip, so there is nothing to dereference below.
        if (!tip) continue;
        EXPECT_EQ(tip->text, *c.text);
        EXPECT_EQ(tip->suggestsFewerPeople, c.advice);
    }
}

TEST(MeetingCostComparisonsTest, TablesMilestonesAndCoinSteps) {
    EXPECT_EQ(MeetingCostComparisons::items().size(), 19u);
    // U+FE0F is invisible but asks for the colour emoji instead of the plain text sign, so losing
    // it in an edit would be hard to notice.
    EXPECT_EQ(MeetingCostComparisons::items()[2].emoji, QStringLiteral("☕\uFE0F"));
    EXPECT_EQ(MeetingCostComparisons::items()[12].emoji, QStringLiteral("🛋\uFE0F"));
    EXPECT_EQ(MeetingCostComparisons::items()[16].emoji, QStringLiteral("🏝\uFE0F"));

    // A milestone counts from its exact amount: 99.99 has passed none, 100 has passed one. NaN
    // passes none.
    EXPECT_EQ(MeetingCostComparisons::milestonesPassed(99.99), 0);
    EXPECT_EQ(MeetingCostComparisons::milestonesPassed(100), 1);
    EXPECT_EQ(MeetingCostComparisons::milestonesPassed(100000), 10);
    EXPECT_EQ(MeetingCostComparisons::milestonesPassed(std::nan("")), 0);

    // The step grows with the rate: 0.02 gives 0.1, 0.08 gives 0.5 and 0.25 gives 1.
    EXPECT_DOUBLE_EQ(MeetingCostComparisons::coinStep(0.08), 0.5);
    EXPECT_DOUBLE_EQ(MeetingCostComparisons::coinStep(0.02), 0.1);
    EXPECT_DOUBLE_EQ(MeetingCostComparisons::coinStep(300), 5000);
    EXPECT_DOUBLE_EQ(MeetingCostComparisons::coinStep(0.25), 1);
}

TEST_F(CurrencyFormatTest, FormatsTheFourCurrenciesAndAnyOtherCode) {
    struct Case {
        QLocale locale;
        double value;
        int digits;
        QString code;
        QString expected;
    };
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // Amounts are rounded to the digits asked for: 290.6977 becomes 291 and 4.844961 becomes 4.84.
    // The locale decides the separators and the side of the symbol, so the German case has a dot
    // and the sign at the end.
    const Case cases[] = {
        {us, 290.6977, 0, QStringLiteral("EUR"), QStringLiteral("€291")},
        {us, 4.844961, 2, QStringLiteral("EUR"), QStringLiteral("€4.84")},
        {us, 80000, 0, QStringLiteral("USD"), QStringLiteral("$80,000")},
        {us, 0.5, 2, QStringLiteral("GBP"), QStringLiteral("£0.50")},
        {us, 1234.5, 2, QStringLiteral("CHF"), QStringLiteral("CHF 1,234.50")},
        {us, 100, 0, QStringLiteral("JPY"), QStringLiteral("¥100")},
        {de, 80000, 0, QStringLiteral("EUR"), QStringLiteral("80.000 €")},
    };
    for (const Case& c : cases) {
        // ICU separates some symbols with a no-break space; compare with plain spaces.
        QString text = formatCurrency(c.value, c.digits, c.code, c.locale);
        text.replace(QChar(0x00A0), QLatin1Char(' '));
        EXPECT_EQ(text, c.expected) << c.code.toStdString();
    }
}
