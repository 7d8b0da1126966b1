#pragma once

#include "core/Cancellation.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace tz {

// The detached work of one owner (a manager): coroutines started through it,
// bound to the owner's stop token.
//
// Declare it as the owner's last member and call `shutdown()` first in the
// owner's destructor. Shutdown requests stop: every wait that carries
// `token()` (ResultGate, SerialQueue::run, Clock::sleep, withTimeout) ends at
// once with CancelledError, inside the call, so the work unwinds while the
// owner's members still exist. Work still running after that (a wait that does
// not carry the token) is waited for, so nothing resumes into a destroyed
// owner. An exception that ends a task is logged, never lost.
//
//     class Recorder final {
//         ...
//         OwnedTasks tasks_{"recorder"};  // last member
//     };
//     Recorder::~Recorder() { tasks_.shutdown(); ... }
//     void Recorder::restart() {
//         tasks_.start("restart", [this](std::stop_token stop) { return restartStream(stop); });
//     }
//     QCoro::Task<void> Recorder::restartStream(std::stop_token stop) {
//         co_await clock_.sleep(Seconds(1), stop);    // throws CancelledError on shutdown
//         co_await queue_.run([] { ... }, stop);        // resumes only while the owner lives
//     }
class OwnedTasks final {
public:
    explicit OwnedTasks(const char* owner);
    ~OwnedTasks();  // shutdown()

    OwnedTasks(const OwnedTasks&) = delete;
    OwnedTasks& operator=(const OwnedTasks&) = delete;

    std::stop_token token() const noexcept { return stop_.get_token(); }
    bool stopping() const noexcept { return stop_.stop_requested(); }
    int running() const noexcept { return state_->running.load(); }

    // Starts `work(token())` as the owner's detached work. Once stopping, new
    // work is not started.
    template <typename Work>
    void start(const char* what, Work&& work) {
        using TaskType = std::invoke_result_t<Work, std::stop_token>;
        if (stopping()) return;
        Guard guard(state_, what);
        TaskType task;
        try {
            task = std::forward<Work>(work)(token());
        } catch (...) {
            guard.report(std::current_exception());
            return;
        }
        drive(std::move(guard), std::move(task));
    }

    // Adopts a task that is already running (it should carry token()).
    template <typename T>
    void adopt(const char* what, QCoro::Task<T> task) {
        drive(Guard(state_, what), std::move(task));
    }

    // Requests stop, lets cancelled waits unwind at once, then waits for work
    // that is still running. Idempotent; call it first in the owner's destructor.
    void shutdown();

private:
    struct State {
        std::atomic<int> running{0};
        std::function<void()> onIdle;  // set while shutdown() waits
        const char* owner;
    };

    // Counts one running task for as long as it exists.
    class Guard {
    public:
        Guard(std::shared_ptr<State> state, const char* what);
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        void report(std::exception_ptr error) const;

    private:
        std::shared_ptr<State> state_;
        const char* what_;
    };

    template <typename T>
    static QCoro::Task<void> drive(Guard guard, QCoro::Task<T> task) {
        try {
            co_await std::move(task);
        } catch (...) {
            guard.report(std::current_exception());
        }
    }

    std::stop_source stop_;
    std::shared_ptr<State> state_;
};

}  // namespace tz
