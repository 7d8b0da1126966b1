#include "SpeakerEmbedder.h"

#include "LogMelFeatures.h"

#include <algorithm>
#include <cmath>

namespace tz::speech {

namespace {

constexpr int kCoefficients = 19;
// Frames this far below the stretch's loudest frame are pauses, not voice.
constexpr float kVoicedRangeDb = 20.0f;

}  // namespace

std::vector<float> LogMelStatisticsEmbedder::embed(const float* samples, std::size_t count) const {
    const std::vector<float> cepstra = melCepstra(samples, count, kCoefficients);
    const std::vector<float> energies = frameEnergiesDb(samples, count);
    const float loudest = energies.empty() ? 0.0f : *std::max_element(energies.begin(), energies.end());
    std::vector<double> sum(kCoefficients, 0.0), squares(kCoefficients, 0.0);
    std::size_t used = 0;
    for (std::size_t f = 0; f < energies.size(); ++f) {
        if (energies[f] < loudest - kVoicedRangeDb) continue;
        const float* row = cepstra.data() + f * kCoefficients;
        for (int c = 0; c < kCoefficients; ++c) {
            sum[c] += row[c];
            squares[c] += double(row[c]) * row[c];
        }
        ++used;
    }
    std::vector<float> embedding(2 * kCoefficients, 0.0f);
    if (used == 0) return embedding;
    for (int c = 0; c < kCoefficients; ++c) {
        const double mean = sum[c] / double(used);
        const double variance = std::max(0.0, squares[c] / double(used) - mean * mean);
        embedding[c] = float(mean);
        embedding[kCoefficients + c] = float(std::sqrt(variance));
    }
    return embedding;
}

}  // namespace tz::speech
