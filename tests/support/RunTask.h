#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <qcoro/qcorotask.h>

namespace tz::test {

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("the task did not finish within the test's limit") {}
};

namespace detail {
template <typename T>
struct RunState {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> drive(std::shared_ptr<RunState<T>> state, QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace();
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
}  // namespace detail

// Processes events until `predicate` holds or `limit` passes; returns whether it held.
inline bool processEventsUntil(const std::function<bool()>& predicate,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!predicate()) {
        if (elapsed.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Processes events for `duration`.
inline void processEventsFor(std::chrono::milliseconds duration) {
    processEventsUntil([] { return false; }, duration);
}

// Runs a coroutine to completion on the test's event loop and returns its value
// (or rethrows its exception). Throws TaskTimedOut after `limit`.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto state = std::make_shared<detail::RunState<T>>();
    detail::drive<T>(state, std::move(task));
    if (!processEventsUntil([&] { return state->done; }, limit)) throw TaskTimedOut();
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Starts a coroutine and returns a probe of its progress, for tests that act
// while it is suspended.
template <typename T>
class TaskProbe {
public:
    explicit TaskProbe(QCoro::Task<T> task) : state_(std::make_shared<detail::RunState<T>>()) {
        detail::drive<T>(state_, std::move(task));
    }
    bool done() const { return state_->done; }
    bool waitDone(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return processEventsUntil([this] { return state_->done; }, limit);
    }
    std::exception_ptr error() const { return state_->error; }
    auto& value() { return *state_->value; }

private:
    std::shared_ptr<detail::RunState<T>> state_;
};

// A coroutine lambda captures nothing (its closure may be gone when the
// coroutine resumes): a fake's plain lambda works out its answer and returns
// one of these.
//
// A task already finished with `value`.
template <typename T>
QCoro::Task<T> finishedTask(T value) {
    co_return value;
}
inline QCoro::Task<void> finishedTask() {
    co_return;
}

// A task with the outcome of `body`, run inside it: its value, or the exception
// it throws, which the awaiting caller receives.
template <typename F>
auto taskOf(F body) -> QCoro::Task<std::invoke_result_t<F&>> {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        body();
        co_return;
    } else {
        co_return body();
    }
}

}  // namespace tz::test
