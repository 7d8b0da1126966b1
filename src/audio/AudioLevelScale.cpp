/*
 * Each block goes through blockDb() to a dB value and through normalize() to 0…1, then is blended
 * into the smoothed level that carries over from block to block.
 */
#include "audio/AudioLevelScale.h"

#include <algorithm>
#include <cmath>

namespace tz {

double AudioLevelScale::normalize(double db) {
    // std::clamp passes not-a-number through, and once blended into smoothed it would stay there
    // for every later block.
    if (std::isnan(db)) return 0.0;
    return std::clamp((db + 50.0) / 40.0, 0.0, 1.0);
}

double AudioLevelScale::update(double db) {
    static constexpr double kFactors[2] = {0.2, 0.5};  // falling or equal, rising
    const double normalized = normalize(db);
    const double factor = kFactors[normalized > smoothed ? 1 : 0];
    // From 0.5, a block at -10 dB (normalized 1) rises to 0.75; a following one at -50 dB
    // (normalized 0) falls only to 0.6.
    smoothed = (1.0 - factor) * smoothed + factor * normalized;
    return smoothed;
}

std::optional<double> AudioLevelMeter::blockDb(const float* samples, std::size_t frames, int channels) {
    if (!samples || frames == 0) return std::nullopt;
    const std::size_t stride = static_cast<std::size_t>(std::max(1, channels));
    float sum = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float s = samples[i * stride];
        sum += s * s;
    }
    const float meanSquare = sum / static_cast<float>(frames);
    // log10 of 0 is minus infinity, so silence gets the value that normalizes to 0.
    return meanSquare > 0 ? 20.0 * std::log10(static_cast<double>(std::sqrt(meanSquare))) : -50.0;
}

std::optional<AudioLevelMeter::Reading> AudioLevelMeter::measure(const float* samples, std::size_t frames,
                                                                 int channels, TimePoint now) {
    const auto db = blockDb(samples, frames, channels);
    if (!db) return std::nullopt;
    Reading reading;
    reading.db = *db;
    reading.level = scale_.update(*db);
    // The meter needs no more than 20 levels a second.
    if (!lastPublish_ || now - *lastPublish_ >= std::chrono::milliseconds(50)) {
        lastPublish_ = now;
        reading.publish = true;
    }
    return reading;
}

}  // namespace tz
