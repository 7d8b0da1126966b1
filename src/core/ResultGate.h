#pragma once

#include "core/Cancellation.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace tz {

namespace detail {

// The suspended waiter of a gate. Whoever takes the handle first (the result's
// queued hand-over or the waiter's cancellation) resumes it; the other finds
// nothing to do.
struct GateWaiter {
    GateWaiter(std::coroutine_handle<> h, QThread* t) : handle(h.address()), thread(t) {}

    std::coroutine_handle<> take() {
        void* address = handle.exchange(nullptr, std::memory_order_acq_rel);
        return address ? std::coroutine_handle<>::from_address(address) : std::coroutine_handle<>();
    }

    // Resumes on the waiter's own thread: queued through its event dispatcher.
    static void resumeQueued(std::shared_ptr<GateWaiter> waiter) {
        QThread* thread = waiter->thread;
        auto* dispatcher = QAbstractEventDispatcher::instance(thread);
        QMetaObject::invokeMethod(
            dispatcher,
            [waiter = std::move(waiter)] {
                if (auto h = waiter->take()) h.resume();
            },
            Qt::QueuedConnection);
    }

    std::atomic<void*> handle;
    QThread* const thread;
};

}  // namespace detail

// A single completion that several racers may try to finish from any thread:
// the first result wins and every later one is dropped. One coroutine awaits it
// with `co_await gate->wait(stop)`; a result resumes it on its own thread,
// queued (at once when the result was already there).
//
// The wait carries its owner's stop token: once stop is requested, the waiter
// throws CancelledError instead of taking a result, and a resume still queued
// for it is dropped. When stop is requested on the waiter's own thread (an
// owner's destructor), the waiter is resumed inside request_stop(), so it has
// unwound before the owner's members go away.
//
// Hold the gate in a shared_ptr so that every racer keeps it alive.
template <typename T>
class ResultGate {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    // Finishes with a value; returns whether this call won.
    template <typename... Args>
    bool succeed(Args&&... args) {
        std::unique_lock lock(mutex_);
        if (done_) return false;
        done_ = true;
        value_.emplace(std::forward<Args>(args)...);
        return handOver(lock);
    }

    // Finishes with an error; returns whether this call won.
    bool fail(std::exception_ptr error) {
        std::unique_lock lock(mutex_);
        if (done_) return false;
        done_ = true;
        error_ = std::move(error);
        return handOver(lock);
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    // The compiler may copy an awaiter before awaiting it: every copy shares one
    // wait state.
    class Awaiter {
    public:
        Awaiter(ResultGate* gate, std::stop_token stop) : wait_(std::make_shared<Wait>(gate, std::move(stop))) {}

        bool await_ready() const noexcept { return false; }

        bool await_suspend(std::coroutine_handle<> handle) {
            Wait& w = *wait_;
            // Runs at once (on this thread) when stop was already requested.
            if (w.stop.stop_possible()) w.onStop.emplace(w.stop, Cancel{&w});
            std::lock_guard lock(w.gate->mutex_);
            if (w.cancelled || w.gate->done_) return false;  // go on at once
            w.waiter = std::make_shared<detail::GateWaiter>(handle, QThread::currentThread());
            w.gate->waiter_ = w.waiter;
            return true;
        }

        T await_resume() {
            Wait& w = *wait_;
            std::lock_guard lock(w.gate->mutex_);
            if (w.cancelled || w.stop.stop_requested()) throw CancelledError();
            if (w.gate->error_) std::rethrow_exception(w.gate->error_);
            if constexpr (!std::is_void_v<T>) return std::move(*w.gate->value_);
        }

    private:
        struct Wait;
        struct Cancel {
            Wait* wait;
            void operator()() const noexcept {
                std::shared_ptr<detail::GateWaiter> waiter;
                {
                    std::lock_guard lock(wait->gate->mutex_);
                    wait->cancelled = true;
                    waiter = wait->waiter;
                }
                if (!waiter) return;  // not suspended yet: await_suspend goes on at once
                if (waiter->thread != QThread::currentThread()) {
                    // Whichever queued resume runs first finds the wait cancelled.
                    detail::GateWaiter::resumeQueued(std::move(waiter));
                    return;
                }
                // The frame (and this callback with it) may be gone when resume() returns.
                if (auto handle = waiter->take()) handle.resume();
            }
        };
        struct Wait {
            Wait(ResultGate* g, std::stop_token s) : gate(g), stop(std::move(s)) {}
            ResultGate* gate;
            std::stop_token stop;
            bool cancelled = false;  // guarded by the gate's mutex
            std::shared_ptr<detail::GateWaiter> waiter;
            std::optional<std::stop_callback<Cancel>> onStop;
        };

        std::shared_ptr<Wait> wait_;
    };

    // Await once, from one coroutine.
    Awaiter wait(std::stop_token stop = {}) { return Awaiter(this, std::move(stop)); }

private:
    bool handOver(std::unique_lock<std::mutex>& lock) {
        auto waiter = std::move(waiter_);
        lock.unlock();
        // Always resume on the waiter's own thread, never inside the racer's call.
        if (waiter) detail::GateWaiter::resumeQueued(std::move(waiter));
        return true;
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::optional<Value> value_;
    std::exception_ptr error_;
    std::shared_ptr<detail::GateWaiter> waiter_;
};

// Carries a value out of an operation that itself returns nothing. Written by
// the operation before it returns; read only after the wait returned normally.
template <typename T>
class UncheckedResultBox {
public:
    std::optional<T> value;
};

}  // namespace tz
