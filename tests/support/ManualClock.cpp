/*
 * Keeps simulated time as the nanoseconds advanced so far and works out wall time by adding them
 * to the wall time that stood at zero. Both kinds of timer are filed by due time in one multimap.
 * Advancing walks that map and sets the clock to each due time before the callback runs. The map
 * holds weak references, so an entry whose state is gone or inactive is dropped when its turn
 * comes.
 */
#include "support/ManualClock.h"

namespace tz::test {
namespace {
std::chrono::nanoseconds toNanos(Seconds s) {
    return std::chrono::nanoseconds(static_cast<long long>(std::max(0.0, s.count()) * 1e9));
}
}  // namespace

ManualClock::ManualClock(QDateTime start) : wallAtZero_(std::move(start)) {}

QDateTime ManualClock::now() const {
    return wallAtZero_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_).count());
}

TimerHandle ManualClock::singleShot(Seconds delay, std::function<void()> callback, Precision) {
    return schedule(delay, std::move(callback), false);
}

TimerHandle ManualClock::repeating(Seconds interval, std::function<void()> callback, Precision) {
    return schedule(interval, std::move(callback), true);
}

TimerHandle ManualClock::schedule(Seconds delay, std::function<void()> callback, bool repeat) {
    auto state = std::make_shared<detail::TimerState>();
    state->callback = std::move(callback);
    state->repeating = repeat;
    // A repeating interval is at least 1 ns: at zero, advance() would file the timer again at the
    // same instant and never end.
    const auto interval = std::max(toNanos(delay), std::chrono::nanoseconds(repeat ? 1 : 0));
    timers_.emplace(monotonic_ + interval, Entry{state, interval});
    return TimerHandle(state);
}

void ManualClock::advance(Seconds by) {
    const auto target = monotonic_ + toNanos(by);
    // The earliest entry is looked up afresh each turn, so a timer added by a callback still fires
    // if due by the target. A 2 s repeating timer under advance(5) from zero fires at 2 and 4 and
    // stays filed for 6.
    while (!timers_.empty() && timers_.begin()->first <= target) {
        auto node = timers_.extract(timers_.begin());
        monotonic_ = std::max(monotonic_, node.key());
        auto state = node.mapped().state.lock();
        if (!state || !state->active) continue;
        if (state->repeating)
            timers_.emplace(monotonic_ + node.mapped().interval, node.mapped());
        else
            state->active = false;
        auto callback = state->callback;
        callback();
    }
    monotonic_ = target;
}

void ManualClock::setNow(const QDateTime& wall) {
    // Subtracting the elapsed time makes now() return `wall` at once, while due times stay as they
    // were.
    wallAtZero_ = wall.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_).count());
}

int ManualClock::pendingTimers() const {
    int n = 0;
    for (const auto& [due, entry] : timers_) {
        auto s = entry.state.lock();
        if (s && s->active) ++n;
    }
    return n;
}

}  // namespace tz::test
