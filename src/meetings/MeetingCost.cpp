/*
 * Meters what a meeting costs and turns a total into playful comparisons. The meter keeps banked
 * totals and, while running, the start of the open segment; a reading adds that segment without
 * changing state, whereas a pause or a new rate banks it first. The moment is passed in by the
 * caller, so cost and time read with the same moment belong together. The comparison functions
 * hold no state and work from constant tables and a plain amount.
 */
#include "meetings/MeetingCost.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tz::meetings {

namespace {
// Seconds from `since` to `at`; none when `at` lies before it.
double secondsBetween(const QDateTime& since, const QDateTime& at) {
    // A clock that was set back thus adds nothing instead of lowering the total, and msecsTo()
    // gives 0 for an invalid date.
    const double seconds = static_cast<double>(since.msecsTo(at)) / 1000.0;
    return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
}

// The cost of `seconds` at `rate`, evaluated left to right as the rate's own figures are.
double costOf(const MeetingCostRate& rate, double seconds) {
    // With the default rate an hour costs 80000 * 1.25 / 1720 * 5, about 290.70. Regrouping the
    // factors could change the last bits and make the result differ from perHour().
    return rate.annualSalary * 1.25 / 1720 * static_cast<double>(rate.participants) / 3600 * seconds;
}
}  // namespace

MeetingCostMeter MeetingCostMeter::startingAt(const MeetingCostRate& rate, const QDateTime& start) {
    MeetingCostMeter meter;
    meter.rate = rate;
    meter.runningSince = start;
    return meter;
}

double MeetingCostMeter::runningSeconds(const QDateTime& at) const {
    return runningSince ? secondsBetween(*runningSince, at) : 0.0;
}

// Closes the open segment at the current rate and opens the next one at the same moment, so no
// time is counted twice. On a paused meter it adds zero and leaves it paused.
void MeetingCostMeter::bank(const QDateTime& at) {
    const double seconds = runningSeconds(at);
    bankedCost += costOf(rate, seconds);
    bankedSeconds += seconds;
    if (runningSince) runningSince = at;
}

void MeetingCostMeter::pause(const QDateTime& at) {
    // A second pause must not touch the totals.
    if (!runningSince) return;
    bank(at);
    runningSince.reset();
}

void MeetingCostMeter::resume(const QDateTime& at) {
    // Resuming a running meter keeps its start; replacing it would drop the time not yet banked.
    if (!runningSince) runningSince = at;
}

void MeetingCostMeter::setRate(const MeetingCostRate& newRate, const QDateTime& at) {
    if (newRate == rate) return;
    // Banking has to come before the new rate is stored. Half an hour with 5 people and half an
    // hour with 4 at the default salary gives 145.35 + 116.28 = 261.63.
    bank(at);
    rate = newRate;
}

double MeetingCostMeter::cost(const QDateTime& at) const {
    return bankedCost + costOf(rate, runningSeconds(at));
}

double MeetingCostMeter::elapsed(const QDateTime& at) const {
    return bankedSeconds + runningSeconds(at);
}

namespace MeetingCostComparisons {

const std::vector<Item>& items() {
    // Rows must stay in ascending price: tip() takes the first as the cheapest and reverses the
    // matching rows to begin with the dearest.
    static const std::vector<Item> table{
        {QStringLiteral("🥑"), QStringLiteral("avocado"), QStringLiteral("avocados"), 1.5},
        {QStringLiteral("🥐"), QStringLiteral("croissant"), QStringLiteral("croissants"), 2.2},
        {QStringLiteral("☕\uFE0F"), QStringLiteral("cappuccino"), QStringLiteral("cappuccinos"), 3.8},
        {QStringLiteral("🦆"), QStringLiteral("rubber duck for debugging"), QStringLiteral("rubber ducks for debugging"), 4.0},
        {QStringLiteral("🍺"), QStringLiteral("pint of beer"), QStringLiteral("pints of beer"), 5.5},
        {QStringLiteral("🥙"), QStringLiteral("döner kebab"), QStringLiteral("döner kebabs"), 7.5},
        {QStringLiteral("🍕"), QStringLiteral("pizza"), QStringLiteral("pizzas"), 10.0},
        {QStringLiteral("🎬"), QStringLiteral("cinema ticket"), QStringLiteral("cinema tickets"), 13.0},
        {QStringLiteral("💐"), QStringLiteral("bunch of flowers"), QStringLiteral("bunches of flowers"), 25.0},
        {QStringLiteral("💆"), QStringLiteral("massage"), QStringLiteral("massages"), 70.0},
        {QStringLiteral("🎸"), QStringLiteral("concert ticket"), QStringLiteral("concert tickets"), 85.0},
        {QStringLiteral("👟"), QStringLiteral("pair of sneakers"), QStringLiteral("pairs of sneakers"), 120.0},
        {QStringLiteral("🛋\uFE0F"), QStringLiteral("beanbag for the office"), QStringLiteral("beanbags for the office"), 250.0},
        {QStringLiteral("🗼"), QStringLiteral("weekend in Paris"), QStringLiteral("weekends in Paris"), 450.0},
        {QStringLiteral("📱"), QStringLiteral("new smartphone"), QStringLiteral("new smartphones"), 1000.0},
        {QStringLiteral("🚲"), QStringLiteral("e-bike"), QStringLiteral("e-bikes"), 2800.0},
        {QStringLiteral("🏝\uFE0F"), QStringLiteral("week in the Maldives"), QStringLiteral("weeks in the Maldives"), 5000.0},
        {QStringLiteral("🚗"), QStringLiteral("used car"), QStringLiteral("used cars"), 12000.0},
        {QStringLiteral("🏡"), QStringLiteral("tiny house"), QStringLiteral("tiny houses"), 60000.0},
    };
    return table;
}

const QStringList& phrasings() {
    // tip() picks with index % 4, so the number of entries and that divisor must change together.
    static const QStringList formats{QStringLiteral("Could have been %1"), QStringLiteral("That's %1"),
                                     QStringLiteral("Or, you know, %1"), QStringLiteral("Same money: %1")};
    return formats;
}

const std::vector<double>& milestones() {
    static const std::vector<double> amounts{100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000};
    return amounts;
}

// Chooses a text from the amount and a running index; the same pair gives the same choice. Below
// the cheapest item, 1.5, or for NaN there is no tip, not even the advice.
std::optional<MeetingCostTip> tip(double cost, qint64 index, const QString& perPersonHourly) {
    const auto& table = items();
    if (std::isnan(cost) || cost < table.front().price) return std::nullopt;
    if (index < 0) index = 0;
    // Every fifth index (4, 9, 14, …) gives the advice instead of a comparison.
    if (index % 5 == 4) {
        return MeetingCostTip{QStringLiteral("One person fewer saves ") + perPersonHourly +
                                  QStringLiteral("/h. Tavi takes the notes 📝"),
                              true};
    }

    // A count of a huge cost would not fit an integer: only counts up to 500
    // are considered, and the dearest row's count is bounded before converting.
    std::vector<const Item*> candidates;
    // At a cost of 100 the rows from avocado (66 pieces) to concert ticket (1) qualify, and the
    // sneakers at 120 do not.
    for (const Item& item : table) {
        const double count = std::trunc(cost / item.price);
        if (count >= 1 && count <= 500) candidates.push_back(&item);
    }
    // This happens once even the dearest row counts more than 500, from 501 * 60000 = 30060000 on.
    if (candidates.empty()) {
        const Item* dearest = &table.front();
        for (const Item& item : table)
            if (item.price > dearest->price) dearest = &item;
        candidates.push_back(dearest);
    }
    std::reverse(candidates.begin(), candidates.end());
    // After the reversal index 0 names the dearest match, so a cost of 100 starts with one concert
    // ticket; the modulo wraps round the list.
    const Item& item = *candidates[static_cast<size_t>(index % static_cast<qint64>(candidates.size()))];

    const double rawCount = std::trunc(cost / item.price);
    // Converting a double beyond the range of qint64 is undefined, and 9.0e18 lies just under its
    // limit of about 9.22e18. An infinite cost is capped here too.
    const double bounded = std::min(rawCount, 9.0e18);
    const auto count = static_cast<qint64>(bounded);
    const QString phrase = QLocale().toString(count) + QLatin1Char(' ') + (count == 1 ? item.singular : item.plural) +
                           QLatin1Char(' ') + item.emoji;
    return MeetingCostTip{phrasings().at(static_cast<int>(index % 4)).arg(phrase), false};
}

int milestonesPassed(double cost) {
    if (std::isnan(cost)) return 0;
    int passed = 0;
    for (double amount : milestones())
        if (amount <= cost) ++passed;
    return passed;
}

double coinStep(double perSecond) {
    static const double steps[] = {0.1, 0.5, 1, 5, 10, 50, 100, 500, 1000};
    // The step should be worth at least four seconds of cost, which keeps coins from coming too
    // fast. The default rate costs about 0.081 a second, so the target is 0.32 and the step 0.5, a
    // coin roughly every six seconds.
    const double target = perSecond * 4;
    for (double step : steps)
        if (step >= target) return step;
    return 5000;
}

}  // namespace MeetingCostComparisons

}  // namespace tz::meetings
