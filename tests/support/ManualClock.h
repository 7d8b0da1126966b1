#pragma once

#include "core/Clock.h"

#include <map>
#include <memory>

namespace tz::test {

// A clock that moves only when the test advances it. Timers due within an
// advance fire in order of their due time, synchronously inside advance().
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));

    QDateTime now() const override;
    std::chrono::nanoseconds monotonicNow() const override { return monotonic_; }
    TimerHandle singleShot(Seconds delay, std::function<void()> callback,
                           Precision precision = Precision::Precise) override;
    TimerHandle repeating(Seconds interval, std::function<void()> callback,
                          Precision precision = Precision::Coarse) override;

    void advance(Seconds by);
    void setNow(const QDateTime& wall);  // moves wall time only (as a user changing the system clock)
    int pendingTimers() const;

private:
    struct Entry {
        std::weak_ptr<::tz::detail::TimerState> state;
        std::chrono::nanoseconds interval{};
    };
    TimerHandle schedule(Seconds delay, std::function<void()> callback, bool repeat);

    QDateTime wallAtZero_;
    std::chrono::nanoseconds monotonic_{0};
    std::multimap<std::chrono::nanoseconds, Entry> timers_;
};

}  // namespace tz::test
