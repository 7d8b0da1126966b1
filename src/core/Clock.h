#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

using Seconds = std::chrono::duration<double>;

namespace detail {
struct TimerState;
}

// A scheduled timer. Destroying or cancelling the handle stops it; a cancelled
// timer never calls its callback again.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state);
    TimerHandle(TimerHandle&&) noexcept;
    TimerHandle& operator=(TimerHandle&&) noexcept;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle();

    void cancel();
    bool isActive() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

// All time in the app goes through one Clock: wall time, monotonic time and
// timers. The system clock runs on QTimer; tests use a manual clock.
// Timers fire on the thread that scheduled them (which needs an event loop).
class Clock {
public:
    enum class Precision { Precise, Coarse };

    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    virtual std::chrono::nanoseconds monotonicNow() const = 0;
    virtual TimerHandle singleShot(Seconds delay, std::function<void()> callback,
                                   Precision precision = Precision::Precise) = 0;
    virtual TimerHandle repeating(Seconds interval, std::function<void()> callback,
                                  Precision precision = Precision::Coarse) = 0;

    // Suspends for `delay`; throws CancelledError when `stop` is requested first
    // (at once, inside request_stop(), when that happens on this thread).
    QCoro::Task<void> sleep(Seconds delay, std::stop_token stop = {});

    // The QTimer-based clock of the app.
    static Clock& system();
};

namespace detail {
struct TimerState {
    std::function<void()> callback;
    bool active = true;
    bool repeating = false;
    std::function<void()> onCancel;  // releases the backing timer
};
}  // namespace detail

}  // namespace tz
