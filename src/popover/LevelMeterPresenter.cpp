/*
 * Turns a raw level between 0 and 1 into what the meters draw: a count of lit segments, a colour
 * for a segment and the width of a continuous bar, plus the caption under the recording meter. The
 * functions hold no state, so the widgets may call them while painting.
 */
#include "popover/LevelMeterPresenter.h"

#include <algorithm>
#include <cmath>

namespace tz::popover {

int LevelMeterPresenter::litSegments(double level) {
    if (!(level >= 0)) return 0;  // negative or not a number
    return static_cast<int>(std::round(std::min(level, 1.0) * kSegments));
}

ColorToken LevelMeterPresenter::segmentColor(int index, int lit, bool muted) {
    if (index >= lit) return ColorToken::Unlit;
    if (muted) return ColorToken::Red;
    // Indexes count from 0: 0 to 14 are green, 15 to 17 yellow, 18 and 19 red.
    if (index >= 18) return ColorToken::Red;
    if (index >= 15) return ColorToken::Yellow;
    return ColorToken::Green;
}

std::array<ColorToken, LevelMeterPresenter::kSegments> LevelMeterPresenter::segments(double level, bool muted) {
    std::array<ColorToken, kSegments> out{};
    const int lit = litSegments(level);
    for (int i = 0; i < kSegments; ++i) out[static_cast<std::size_t>(i)] = segmentColor(i, lit, muted);
    return out;
}

std::optional<QString> LevelMeterPresenter::recordingCaption(bool muted, const std::optional<QString>& inputDeviceName,
                                                             bool systemMetering) {
    if (muted) return QStringLiteral("Your mic is muted while someone else holds the floor.");
    if (!inputDeviceName) return std::nullopt;
    if (systemMetering) return *inputDeviceName + QStringLiteral(" + meeting audio");
    return *inputDeviceName;
}

double LevelMeterPresenter::levelBarFill(double level, double width) {
    const double clamped = level >= 0 ? std::min(level, 1.0) : 0.0;  // NaN fails the test: 0
    // A 200 px bar at level 0.01 would fill 2 px and gets 3.
    return std::max(3.0, width * clamped);
}

}  // namespace tz::popover
