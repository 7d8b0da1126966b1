#pragma once

#include "core/Cancellation.h"
#include "core/Clock.h"
#include "core/ResultGate.h"

#include <functional>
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
QCoro::Task<void> runIntoGate(std::shared_ptr<ResultGate<T>> gate, TimedOperation<T> operation, std::stop_token stop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation(stop);
            gate->succeed();
        } else {
            gate->succeed(co_await operation(stop));
        }
    } catch (...) {
        gate->fail(std::current_exception());
    }
}
}  // namespace detail

// Runs `operation` against a limit of `seconds`: the first of its result, the
// time-out (TimeoutError) and `cancel` (CancelledError) wins. Afterwards the
// timer is cancelled and the operation is asked to stop through its token; a
// result it produces later is dropped.
template <typename T>
QCoro::Task<T> withTimeout(double seconds, TimedOperation<T> operation, std::stop_token cancel = {},
                           Clock& clock = Clock::system()) {
    auto gate = std::make_shared<ResultGate<T>>();
    std::stop_source operationStop;
    // Started eagerly; it runs on until it finishes or notices its token.
    detail::runIntoGate<T>(gate, std::move(operation), operationStop.get_token());
    TimerHandle timer = clock.singleShot(
        Seconds(seconds), [gate, seconds] { gate->fail(std::make_exception_ptr(TimeoutError(seconds))); });
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    onCancel.emplace(cancel, std::function<void()>([gate] { gate->fail(std::make_exception_ptr(CancelledError())); }));
    struct Cleanup {
        std::optional<std::stop_callback<std::function<void()>>>& onCancel;
        TimerHandle& timer;
        std::stop_source& operationStop;
        ~Cleanup() {
            onCancel.reset();
            timer.cancel();
            operationStop.request_stop();
        }
    } cleanup{onCancel, timer, operationStop};
    co_return co_await gate->wait();
}

}  // namespace tz
