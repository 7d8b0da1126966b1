#pragma once

#include "core/Cancellation.h"
#include "core/Clock.h"
#include "core/ResultGate.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include <qcoro/qcorotask.h>

namespace tz {

// The failure of a wait whose limit expired first.
class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(double seconds);
    double seconds() const { return seconds_; }

    static std::string describe(double seconds);

private:
    double seconds_;
};

template <typename T>
using TimedOperation = std::function<QCoro::Task<T>(std::stop_token)>;

namespace detail {
template <typename T>
QCoro::Task<void> runIntoGate(std::shared_ptr<ResultGate<T>> gate, TimedOperation<T> operation, std::stop_token stop,
                              Clock* clock, std::chrono::nanoseconds deadline, double seconds) {
    std::optional<typename ResultGate<T>::Value> value;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation(stop);
            value.emplace();
        } else {
            value.emplace(co_await operation(stop));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (gate->isFinished()) co_return;  // the time-out or the cancellation won; the caller may be gone
    // An operation that kept the thread busy past the limit lost to the time-out,
    // even though the timer had no chance to fire first.
    if (clock->monotonicNow() >= deadline)
        gate->fail(std::make_exception_ptr(TimeoutError(seconds)));
    else if (error)
        gate->fail(error);
    else if constexpr (std::is_void_v<T>)
        gate->succeed();
    else
        gate->succeed(std::move(*value));
}

// Starts the operation as a task of its own, from this thread's event loop,
// unless the wait already ended: a caller that has its answer (a time-out, or
// its own cancellation) never has the operation run after it.
template <typename T>
void startOperation(std::shared_ptr<ResultGate<T>> gate, TimedOperation<T> operation, std::stop_token stop,
                    Clock* clock, std::chrono::nanoseconds deadline, double seconds) {
    QMetaObject::invokeMethod(
        QAbstractEventDispatcher::instance(),
        [gate = std::move(gate), operation = std::move(operation), stop = std::move(stop), clock, deadline,
         seconds]() mutable {
            if (stop.stop_requested() || gate->isFinished()) return;
            runIntoGate<T>(std::move(gate), std::move(operation), std::move(stop), clock, deadline, seconds);
        },
        Qt::QueuedConnection);
}
}  // namespace detail

// Runs `operation` against a limit of `seconds`: the first of its result, the
// time-out (TimeoutError) and `cancel` (CancelledError) wins. The timer and the
// cancellation are in place before the operation starts, as a task of its own
// from the event loop; a caller already cancelled throws at once, and an
// operation that has not started by the time the wait ended never starts.
// Afterwards the timer is cancelled and a started operation is asked to stop
// through its token; a result it produces later is dropped.
template <typename T>
QCoro::Task<T> withTimeout(
    double seconds, TimedOperation<T> operation, std::stop_token cancel = {},
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
    Clock& clock = Clock::system()) {
    auto gate = std::make_shared<ResultGate<T>>();
    auto operationStop = std::make_shared<std::stop_source>();
    const auto deadline = clock.monotonicNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds));
    TimerHandle timer = clock.singleShot(
        Seconds(seconds), [gate, seconds] { gate->fail(std::make_exception_ptr(TimeoutError(seconds))); });
    detail::startOperation<T>(gate, std::move(operation), operationStop->get_token(), &clock, deadline, seconds);
    struct Cleanup {
        TimerHandle& timer;
        std::stop_source& operationStop;
        ~Cleanup() {
            timer.cancel();
            operationStop.request_stop();
        }
    } cleanup{timer, *operationStop};
    // Destroyed first on the way out: the cancellation hook goes before the timer and the operation.
    auto waiting = gate->wait(std::move(cancel));
    co_return co_await waiting;
}

}  // namespace tz
