#pragma once

#include <QDateTime>

#include <optional>

namespace tz {

// The active (not paused) time of a recording.
struct RecordingTimeline {
    QDateTime startedAt;
    double totalPausedDuration = 0.0;   // seconds of finished pauses
    std::optional<QDateTime> pausedAt;  // start of the pause in progress

    static RecordingTimeline startingAt(const QDateTime& start) { return RecordingTimeline{start, 0.0, std::nullopt}; }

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
