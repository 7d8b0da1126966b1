/*
 * Works out recorded time as the span since the start less the pauses, which resume() sums up as
 * each one ends.
 */
#include "audio/RecordingTimeline.h"

#include <algorithm>

namespace tz {

namespace {
double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}
}  // namespace

QDateTime RecordingTimeline::wallAt(const Clock& clock) const {
    if (!startedMonotonic) return clock.now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - *startedMonotonic);
    return startedAt.addMSecs(since.count());
}

double RecordingTimeline::activeDuration(const QDateTime& now) const {
    // With the start at 0 s, 10 s of finished pauses and a pause begun at 60 s, asking at 90 s
    // gives 60 - 10 = 50 s.
    QDateTime end = std::max(startedAt, now);
    if (pausedAt) end = std::min(*pausedAt, end);
    return std::max(0.0, secondsBetween(startedAt, end) - totalPausedDuration);
}

bool RecordingTimeline::pause(const QDateTime& at) {
    if (pausedAt) return false;
    // A pause stamped before the start counts from the start, so resume() takes off no time from
    // before the recording.
    pausedAt = std::max(startedAt, at);
    return true;
}

bool RecordingTimeline::resume(const QDateTime& at) {
    if (!pausedAt) return false;
    totalPausedDuration += std::max(0.0, secondsBetween(*pausedAt, at));
    pausedAt.reset();
    return true;
}

}  // namespace tz
