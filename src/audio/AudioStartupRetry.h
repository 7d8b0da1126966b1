#pragma once

#include <array>

namespace tz {

// Pauses before each microphone start attempt, in seconds; one entry per attempt.
namespace AudioStartupRetry {
inline constexpr std::array<double, 4> delays{0.0, 0.3, 0.8, 1.5};
}

// Pauses before each try of a microphone restart after a device change, in seconds.
namespace AudioRestartRetry {
inline constexpr std::array<double, 3> delays{0.0, 0.3, 1.0};
}

}  // namespace tz
