#pragma once

#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace tz::test {

// Processes events until `probe` is done, moving `clock` in small steps whenever something waits on it.
template <typename T>
bool finishWithClock(TaskProbe<T>& probe, ManualClock& clock) {
    return processEventsUntil([&] {
        if (probe.done()) return true;
        if (clock.pendingTimers() > 0) clock.advance(Seconds(0.05));
        return false;
    });
}

// Runs `task` to its end on `clock`; returns its failure, if any.
inline std::exception_ptr driveWithClock(QCoro::Task<void> task, ManualClock& clock) {
    TaskProbe<void> probe(std::move(task));
    EXPECT_TRUE(finishWithClock(probe, clock));
    return probe.error();
}

template <typename T>
std::exception_ptr driveWithClock(QCoro::Task<T> task, ManualClock& clock, std::optional<T>* value = nullptr) {
    TaskProbe<T> probe(std::move(task));
    EXPECT_TRUE(finishWithClock(probe, clock));
    if (probe.done() && !probe.error() && value) *value = probe.value();
    return probe.error();
}

}  // namespace tz::test
