#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace tz {

// Maps a level in dBFS to 0…1 for the level meters ((dB + 50) / 40, clamped)
// and smooths it: quickly up (factor 0.5), slowly down (factor 0.2).
struct AudioLevelScale {
    double smoothed = 0.0;

    // Stores and returns the new smoothed level.
    double update(double db);

    // (dB + 50) / 40 clamped to 0…1; not-a-number gives 0.
    static double normalize(double db);
};

// The level metering of a capture: measures each block, smooths it and says
// when the meter should be told (at most every 0.05 s). One per capture,
// used on its capture thread.
class AudioLevelMeter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Reading {
        double db = -50.0;    // of this block
        double level = 0.0;   // smoothed, 0…1
        bool publish = false; // time to hand `level` to the meter
    };

    // The RMS level of channel 0 of `frames` interleaved frames, in dBFS; a
    // silent block reads -50 dBFS. Nothing for an empty block.
    static std::optional<double> blockDb(const float* samples, std::size_t frames, int channels);

    // Measures a block captured at `now`; nothing for an empty block.
    std::optional<Reading> measure(const float* samples, std::size_t frames, int channels, TimePoint now);

    // Back to silence (pause, stop).
    void reset() { scale_.smoothed = 0.0; }
    double smoothed() const { return scale_.smoothed; }

private:
    AudioLevelScale scale_;
    std::optional<TimePoint> lastPublish_;
};

}  // namespace tz
