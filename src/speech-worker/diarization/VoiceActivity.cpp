#include "VoiceActivity.h"

#include <algorithm>

namespace tz::speech {

namespace {

float percentile(std::vector<float> values, float p) {
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * float(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return values[at];
}

// Anything quieter than this is never speech, however quiet the recording.
constexpr float kSilenceDb = -65.0f;

}  // namespace

std::vector<SpeechRegion> detectSpeech(const std::vector<float>& energiesDb, std::size_t minFrames,
                                       std::size_t hangoverFrames) {
    std::vector<SpeechRegion> regions;
    if (energiesDb.empty()) return regions;
    const float floor = percentile(energiesDb, 0.1f);
    const float peak = percentile(energiesDb, 0.95f);
    // A third of the way from the floor to the loud frames, and at least 6 dB over the floor.
    const float threshold = std::max({floor + 0.33f * (peak - floor), floor + 6.0f, kSilenceDb});

    std::vector<SpeechRegion> raw;
    for (std::size_t i = 0; i < energiesDb.size();) {
        if (energiesDb[i] < threshold) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < energiesDb.size() && energiesDb[j] >= threshold) ++j;
        if (!raw.empty() && i - raw.back().end <= hangoverFrames) {
            raw.back().end = j;
        } else {
            raw.push_back({i, j});
        }
        i = j;
    }
    for (const auto& region : raw) {
        if (region.end - region.begin >= minFrames) regions.push_back(region);
    }
    return regions;
}

}  // namespace tz::speech
