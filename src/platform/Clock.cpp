/*
 * Timer handles own their timer: destroying or overwriting one cancels it, and the sleep coroutine
 * relies on this to clean up after an interrupted wait.
 */
#include "platform/Clock.h"

#include "platform/Cancellation.h"
#include "platform/ResultGate.h"

namespace tz {

TimerHandle::TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
TimerHandle::TimerHandle(TimerHandle&& other) noexcept : state_(std::move(other.state_)) {}
TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}
TimerHandle::~TimerHandle() {
    cancel();
}

void TimerHandle::cancel() {
    if (!state_) return;
    // Emptying the handle first makes a second or nested cancel return at once.
    auto state = std::move(state_);
    if (state->active) {
        state->active = false;
        if (state->onCancel) state->onCancel();
    }
}

bool TimerHandle::isActive() const {
    return state_ && state_->active;
}

QCoro::Task<void> Clock::sleep(Seconds delay, std::stop_token stop) {
    if (stop.stop_requested()) throw CancelledError();
    auto gate = std::make_shared<ResultGate<void>>();
    // The handle lives in the coroutine frame, so leaving early by an exception cancels the timer.
    TimerHandle timer = singleShot(delay, [gate] { gate->succeed(); });
    auto waiting = gate->wait(std::move(stop));
    co_await waiting;
}

}  // namespace tz
