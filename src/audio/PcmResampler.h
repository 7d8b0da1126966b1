#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tz {

// A streaming converter of interleaved float PCM to mono float at another
// sample rate. It keeps its filter state from one call to the next, so a
// stream cut into buffers converts as one piece. Not thread-safe.
class PcmResampler final {
public:
    // Throws AudioFileError when the formats are not supported.
    PcmResampler(int inputRate, int inputChannels, int outputRate);
    ~PcmResampler();

    PcmResampler(const PcmResampler&) = delete;
    PcmResampler& operator=(const PcmResampler&) = delete;

    int inputRate() const { return inputRate_; }
    int inputChannels() const { return inputChannels_; }
    int outputRate() const { return outputRate_; }

    // Converts `frames` frames and appends what is ready to `out`; returns the
    // number of samples appended (a few may be held back for the next call).
    std::size_t convert(const float* samples, std::size_t frames, std::vector<float>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    int inputRate_;
    int inputChannels_;
    int outputRate_;
};

}  // namespace tz
