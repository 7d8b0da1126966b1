#pragma once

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

}  // namespace tz
