#pragma once

#include "core/Cancellation.h"
#include "core/Clock.h"

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

// Pauses before each microphone start attempt, in seconds; one entry per attempt.
namespace AudioStartupRetry {
inline constexpr std::array<double, 4> delays{0.0, 0.3, 0.8, 1.5};
}

// Pauses before each try of a microphone restart after a device change, in seconds.
namespace AudioRestartRetry {
inline constexpr std::array<double, 3> delays{0.0, 0.3, 1.0};
}

// The one retry loop of the capture: attempt n (from 0) runs after a pause of
// delays[n] seconds on `clock` (none when it is 0). The first success is the
// result; CancelledError, or `stop` requested, ends the loop at once; a failed
// last attempt throws its failure. `onFailure` hears every other failure.
template <typename T>
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
QCoro::Task<T> retryWithDelays(std::span<const double> delays, Clock& clock, std::stop_token stop,
                               std::function<QCoro::Task<T>(std::size_t attempt)> attempt,
                               std::function<void(std::size_t attempt, std::exception_ptr)> onFailure = {}) {
    for (std::size_t n = 0; n < delays.size(); ++n) {
        if (delays[n] > 0) co_await clock.sleep(Seconds(delays[n]), stop);
        if (stop.stop_requested()) throw CancelledError();
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await attempt(n);
                co_return;
            } else {
                co_return co_await attempt(n);
            }
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (stop.stop_requested()) throw CancelledError();
        if (n + 1 == delays.size()) std::rethrow_exception(failure);
        if (onFailure) onFailure(n, failure);
    }
    throw CancelledError();  // no attempts at all
}

}  // namespace tz
