#pragma once

#include "core/Clock.h"

#include <QDateTime>

#include <chrono>
#include <optional>

namespace tz {

// The active (not paused) time of a recording. It is timed on the monotonic
// clock: the times it takes are the start plus the monotonic time since
// (wallAt()), so a change of the system's clock moves neither the recording's
// duration nor its pauses; the start names the meeting.
struct RecordingTimeline {
    QDateTime startedAt;
    double totalPausedDuration = 0.0;   // seconds of finished pauses
    std::optional<QDateTime> pausedAt;  // start of the pause in progress
    std::optional<std::chrono::nanoseconds> startedMonotonic;  // the monotonic clock at the start

    static RecordingTimeline startingAt(const QDateTime& start,
                                        std::optional<std::chrono::nanoseconds> monotonic = std::nullopt) {
        return RecordingTimeline{start, 0.0, std::nullopt, monotonic};
    }
    // Now, on the recording's timeline: the start plus the monotonic time since
    // (the wall time when the start's monotonic time is not known).
    QDateTime wallAt(const Clock& clock) const;

    bool isPaused() const { return pausedAt.has_value(); }
    // Seconds recorded up to `now`, never negative; stands still while paused.
    double activeDuration(const QDateTime& now) const;
    // Begins a pause; false when already paused.
    bool pause(const QDateTime& at);
    // Ends the pause; false when not paused.
    bool resume(const QDateTime& at);

    bool operator==(const RecordingTimeline& other) const = default;
};

}  // namespace tz
