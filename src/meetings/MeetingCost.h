#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tz::meetings {

// What the people in a meeting cost: a salary plus 25 % employer costs, over
// 1720 working hours a year.
struct MeetingCostRate {
    qint64 participants = 5;
    double annualSalary = 80000;

    double perPersonHourly() const { return annualSalary * 1.25 / 1720; }
    double perHour() const { return perPersonHourly() * static_cast<double>(participants); }
    double perSecond() const { return perHour() / 3600; }
    double perMinute() const { return perSecond() * 60; }

    bool operator==(const MeetingCostRate&) const = default;
};

// Adds cost and seconds up over running segments. A live figure is computed
// from the banked totals and a moment, never ticked.
struct MeetingCostMeter {
    MeetingCostRate rate;
    double bankedCost = 0;
    double bankedSeconds = 0;
    std::optional<QDateTime> runningSince;

    // A meter with nothing banked, running since `start`.
    static MeetingCostMeter startingAt(const MeetingCostRate& rate, const QDateTime& start);

    bool isPaused() const { return !runningSince.has_value(); }
    void pause(const QDateTime& at);
    void resume(const QDateTime& at);
    // The time up to `at` is charged at the old rate.
    void setRate(const MeetingCostRate& newRate, const QDateTime& at);

    double cost(const QDateTime& at) const;
    double elapsed(const QDateTime& at) const;

    bool operator==(const MeetingCostMeter&) const = default;

private:
    double runningSeconds(const QDateTime& at) const;
    void bank(const QDateTime& at);
};

struct MeetingCostTip {
    QString text;
    bool suggestsFewerPeople = false;
    bool operator==(const MeetingCostTip&) const = default;
};

// Light-hearted comparisons of a running total.
namespace MeetingCostComparisons {

struct Item {
    QString emoji;
    QString singular;
    QString plural;
    double price;
    bool operator==(const Item&) const = default;
};

const std::vector<Item>& items();
const QStringList& phrasings();
const std::vector<double>& milestones();

// `perPersonHourly` is the already formatted hourly cost of one person.
std::optional<MeetingCostTip> tip(double cost, qint64 index, const QString& perPersonHourly);
int milestonesPassed(double cost);
double coinStep(double perSecond);

}  // namespace MeetingCostComparisons

}  // namespace tz::meetings
