/*
 * Words the time-out error in whole seconds, cut toward zero: 2.9 reads "2s", and an infinite or
 * NaN limit reads "0s".
 */
#include "core/Timeout.h"

#include <cmath>

namespace tz {

TimeoutError::TimeoutError(double seconds) : std::runtime_error(describe(seconds)), seconds_(seconds) {}

std::string TimeoutError::describe(double seconds) {
    const double whole = std::trunc(seconds);
    const long long shown = std::isfinite(whole) ? static_cast<long long>(whole) : 0;
    return "Timed out after " + std::to_string(shown) + "s";
}

}  // namespace tz
