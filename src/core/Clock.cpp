#include "core/Clock.h"

#include "core/Cancellation.h"
#include "core/ResultGate.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <cmath>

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
    auto state = std::move(state_);
    if (state->active) {
        state->active = false;
        if (state->onCancel) state->onCancel();
    }
}

bool TimerHandle::isActive() const {
    return state_ && state_->active;
}

namespace {

int toMilliseconds(Seconds delay) {
    const double ms = std::ceil(std::max(0.0, delay.count()) * 1000.0);
    return static_cast<int>(std::min(ms, 2147483647.0));
}

class SystemClock final : public Clock {
public:
    SystemClock() { elapsed_.start(); }

    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    std::chrono::nanoseconds monotonicNow() const override { return std::chrono::nanoseconds(elapsed_.nsecsElapsed()); }

    TimerHandle singleShot(Seconds delay, std::function<void()> callback, Precision precision) override {
        return start(delay, std::move(callback), precision, false);
    }

    TimerHandle repeating(Seconds interval, std::function<void()> callback, Precision precision) override {
        return start(interval, std::move(callback), precision, true);
    }

private:
    TimerHandle start(Seconds delay, std::function<void()> callback, Precision precision, bool repeat) {
        auto state = std::make_shared<detail::TimerState>();
        state->callback = std::move(callback);
        state->repeating = repeat;
        auto* timer = new QTimer;
        timer->setSingleShot(!repeat);
        timer->setTimerType(precision == Precision::Precise ? Qt::PreciseTimer : Qt::CoarseTimer);
        std::weak_ptr<detail::TimerState> weak = state;
        QObject::connect(timer, &QTimer::timeout, timer, [weak, timer] {
            auto s = weak.lock();
            if (!s || !s->active) return;
            if (!s->repeating) {
                s->active = false;
                timer->deleteLater();
            }
            auto callback = s->callback;  // the callback may cancel its own timer
            callback();
        });
        QPointer<QTimer> guard(timer);
        state->onCancel = [guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
        timer->start(toMilliseconds(delay));
        return TimerHandle(state);
    }

    QElapsedTimer elapsed_;
};

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

QCoro::Task<void> Clock::sleep(Seconds delay, std::stop_token stop) {
    if (stop.stop_requested()) throw CancelledError();
    auto gate = std::make_shared<ResultGate<void>>();
    TimerHandle timer = singleShot(delay, [gate] { gate->succeed(); });
    auto waiting = gate->wait(std::move(stop));
    co_await waiting;
}

}  // namespace tz
