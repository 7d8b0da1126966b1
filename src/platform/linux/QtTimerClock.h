#pragma once

#include "platform/Clock.h"

#include <QElapsedTimer>

namespace tz::platform {

// The app's clock: wall time from the system, monotonic time from a steady
// timer, timers on QTimer (on the scheduling thread's event loop).
class QtTimerClock final : public Clock {
public:
    QtTimerClock();

    QDateTime now() const override;
    std::chrono::nanoseconds monotonicNow() const override;
    TimerHandle singleShot(Seconds delay, std::function<void()> callback, Precision precision) override;
    TimerHandle repeating(Seconds interval, std::function<void()> callback, Precision precision) override;

private:
    TimerHandle start(Seconds delay, std::function<void()> callback, Precision precision, bool repeat);

    QElapsedTimer elapsed_;
};

}  // namespace tz::platform
