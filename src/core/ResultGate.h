#pragma once

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace tz {

// A single completion that several racers may try to finish from any thread:
// the first result wins and every later one is dropped. One coroutine awaits it
// with `co_await gate->wait()`; it resumes on its own thread (queued when the
// result arrives after it suspended, at once when the result was already there).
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

    class Awaiter {
    public:
        explicit Awaiter(ResultGate* gate) : gate_(gate) {}
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(gate_->mutex_);
            if (gate_->done_) return false;  // result already pending: go on at once
            gate_->waiter_ = handle;
            gate_->waiterThread_ = QThread::currentThread();
            return true;
        }
        T await_resume() {
            std::lock_guard lock(gate_->mutex_);
            if (gate_->error_) std::rethrow_exception(gate_->error_);
            if constexpr (!std::is_void_v<T>) return std::move(*gate_->value_);
        }

    private:
        ResultGate* gate_;
    };

    // Await once, from one coroutine.
    Awaiter wait() { return Awaiter(this); }

private:
    bool handOver(std::unique_lock<std::mutex>& lock) {
        auto waiter = std::exchange(waiter_, nullptr);
        QThread* thread = waiterThread_;
        lock.unlock();
        if (waiter) {
            // Always resume on the waiter's own thread, never inside the racer's call.
            auto* dispatcher = QAbstractEventDispatcher::instance(thread);
            QMetaObject::invokeMethod(
                dispatcher, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
        return true;
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::optional<Value> value_;
    std::exception_ptr error_;
    std::coroutine_handle<> waiter_;
    QThread* waiterThread_ = nullptr;
};

// Carries a value out of an operation that itself returns nothing. Written by
// the operation before it returns; read only after the wait returned normally.
template <typename T>
class UncheckedResultBox {
public:
    std::optional<T> value;
};

}  // namespace tz
