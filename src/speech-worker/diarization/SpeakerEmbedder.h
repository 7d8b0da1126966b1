#pragma once

#include "SpeakerDiarizer.h"

#include <cstddef>
#include <vector>

namespace tz::speech {

// A stretch of a recording in feature frames (25 ms every 10 ms): [begin, end).
struct FrameSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Turns a stretch of speech into a fixed-length vector that describes the
// voice: stretches of one speaker give vectors that lie close together. The
// diarizer compares them by direction (cosine), after standardising every
// component over the recording. Implementations must be callable from any thread.
class SpeakerEmbedder {
public:
    virtual ~SpeakerEmbedder() = default;
    // `count` samples of 16 kHz mono speech, at least a quarter of a second.
    virtual std::vector<float> embed(const float* samples, std::size_t count) const = 0;
    // One vector per span of the same recording of `count` samples. By default each span's
    // samples are embedded on their own; an embedder whose features are per frame can work
    // them out once for overlapping spans.
    virtual std::vector<std::vector<float>> embedSpans(const float* samples, std::size_t count,
                                                       const std::vector<FrameSpan>& spans) const;
};

// The built-in embedding: mean and spread of the log-mel cepstrum over the
// stretch's voiced frames. Needs no model file.
class LogMelStatisticsEmbedder final : public SpeakerEmbedder {
public:
    std::vector<float> embed(const float* samples, std::size_t count) const override;
    // The cepstra and energies of every frame once, then each span's statistics.
    std::vector<std::vector<float>> embedSpans(const float* samples, std::size_t count,
                                               const std::vector<FrameSpan>& spans) const override;
};

// `diarize` with another embedding step (a model the user provides, or a test's).
DiarizationResult diarizeWith(const SpeakerEmbedder& embedder, const float* samples, std::size_t count,
                              const DiarizationOptions& options = {});

}  // namespace tz::speech
