#include "audio/AudioLevelScale.h"

#include <algorithm>
#include <cmath>

namespace tz {

double AudioLevelScale::normalize(double db) {
    if (std::isnan(db)) return 0.0;
    return std::clamp((db + 50.0) / 40.0, 0.0, 1.0);
}

double AudioLevelScale::update(double db) {
    static constexpr double kFactors[2] = {0.2, 0.5};  // falling or equal, rising
    const double normalized = normalize(db);
    const double factor = kFactors[normalized > smoothed ? 1 : 0];
    smoothed = (1.0 - factor) * smoothed + factor * normalized;
    return smoothed;
}

}  // namespace tz
