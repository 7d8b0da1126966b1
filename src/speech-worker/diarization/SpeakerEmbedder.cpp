/*
 * Describes a voice by the mean and the standard deviation of its cepstral coefficients over the
 * louder frames of a stretch. The base class embeds each span from its own samples, while the
 * built-in embedder computes features once for the whole recording and takes statistics over
 * slices of them. No state is kept between calls.
 */
#include "SpeakerEmbedder.h"

#include "LogMelFeatures.h"

#include <algorithm>
#include <cmath>

namespace tz::speech {

namespace {

constexpr int kCoefficients = 19;
// Frames this far below the stretch's loudest frame are pauses, not voice.
constexpr float kVoicedRangeDb = 20.0f;

// Mean and spread of the cepstra of the frames within 20 dB of the loudest.
std::vector<float> statistics(const float* cepstra, const float* energies, std::size_t frames) {
    const float loudest = frames == 0 ? 0.0f : *std::max_element(energies, energies + frames);
    std::vector<double> sum(kCoefficients, 0.0), squares(kCoefficients, 0.0);
    std::size_t used = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        // The cut-off follows the stretch itself: with a loudest frame at -20 dB, frames below -40
        // dB are left out. The loudest frame always passes.
        if (energies[f] < loudest - kVoicedRangeDb) continue;
        const float* row = cepstra + f * kCoefficients;
        for (int c = 0; c < kCoefficients; ++c) {
            sum[c] += row[c];
            squares[c] += double(row[c]) * row[c];
        }
        ++used;
    }
    // Means fill places 0 to 18 and spreads 19 to 37. An empty stretch keeps all zeros, so the
    // length is the same for every input.
    std::vector<float> embedding(2 * kCoefficients, 0.0f);
    if (used == 0) return embedding;
    for (int c = 0; c < kCoefficients; ++c) {
        const double mean = sum[c] / double(used);
        // Rounding can push the variance of nearly constant values slightly below zero, which
        // would make the square root NaN.
        const double variance = std::max(0.0, squares[c] / double(used) - mean * mean);
        embedding[c] = float(mean);
        embedding[kCoefficients + c] = float(std::sqrt(variance));
    }
    return embedding;
}

}  // namespace

std::vector<std::vector<float>> SpeakerEmbedder::embedSpans(const float* samples, std::size_t count,
                                                            const std::vector<FrameSpan>& spans) const {
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(spans.size());
    for (const auto& span : spans) {
        const std::size_t first = span.begin * kFrameHop;
        // The last frame starts at (end - 1) hops and reaches a full frame length further. Spans
        // must hold at least one frame, since an end of 0 would wrap around.
        const std::size_t last = std::min(count, (span.end - 1) * kFrameHop + kFrameLength);
        embeddings.push_back(embed(samples + first, last - first));
    }
    return embeddings;
}

std::vector<float> LogMelStatisticsEmbedder::embed(const float* samples, std::size_t count) const {
    // statistics reads one row of 19 values per energy, so both calls must see the same samples
    // and split them into the same frames.
    const std::vector<float> cepstra = melCepstra(samples, count, kCoefficients);
    const std::vector<float> energies = frameEnergiesDb(samples, count);
    return statistics(cepstra.data(), energies.data(), energies.size());
}

std::vector<std::vector<float>> LogMelStatisticsEmbedder::embedSpans(const float* samples, std::size_t count,
                                                                     const std::vector<FrameSpan>& spans) const {
    // A frame lies in several overlapping spans: its features are the same in each.
    const std::vector<float> cepstra = melCepstra(samples, count, kCoefficients);
    const std::vector<float> energies = frameEnergiesDb(samples, count);
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(spans.size());
    for (const auto& span : spans) {
        // Limiting begin first keeps the bounds of the clamp below in order, as std::clamp
        // requires. A span past the last frame becomes empty and yields the zero vector.
        const std::size_t begin = std::min(span.begin, energies.size());
        const std::size_t end = std::clamp(span.end, begin, energies.size());
        embeddings.push_back(statistics(cepstra.data() + begin * kCoefficients, energies.data() + begin, end - begin));
    }
    return embeddings;
}

}  // namespace tz::speech
