/*
 * Supplies wall time, time elapsed since construction, and timers that run a callback on the event
 * loop. Both kinds of timer go through start(), where a shared state links the QTimer to the
 * returned handle: the timeout checks whether the state is still active, and cancelling stops the
 * timer through it.
 */
#include "platform/linux/QtTimerClock.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tz {

namespace platform {
namespace {

int toMilliseconds(Seconds delay) {
    // Rounded up so that a short delay does not become zero: 0.0004 s gives 1 ms. A negative delay
    // gives 0, and the cap keeps the cast within int.
    const double ms = std::ceil(std::max(0.0, delay.count()) * 1000.0);
    return static_cast<int>(std::min(ms, 2147483647.0));
}

}  // namespace

QtTimerClock::QtTimerClock() {
    elapsed_.start();
}

QDateTime QtTimerClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

std::chrono::nanoseconds QtTimerClock::monotonicNow() const {
    return std::chrono::nanoseconds(elapsed_.nsecsElapsed());
}

TimerHandle QtTimerClock::singleShot(Seconds delay, std::function<void()> callback, Precision precision) {
    return start(delay, std::move(callback), precision, false);
}

TimerHandle QtTimerClock::repeating(Seconds interval, std::function<void()> callback, Precision precision) {
    return start(interval, std::move(callback), precision, true);
}

TimerHandle QtTimerClock::start(Seconds delay, std::function<void()> callback, Precision precision, bool repeat) {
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
            // Inactive before the callback runs, so it already sees a finished timer. Deletion is
            // deferred because this runs inside the timer's own signal.
            s->active = false;
            timer->deleteLater();
        }
        auto callback = s->callback;  // the callback may cancel its own timer
        callback();
    });
    // Turns null once the timer is deleted, so a cancel after a single shot has fired touches no
    // freed object.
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

}  // namespace platform

Clock& Clock::system() {
    static platform::QtTimerClock clock;
    return clock;
}

}  // namespace tz
