#pragma once

#include <cstddef>
#include <vector>

namespace tz::speech {

// Short-time features of 16 kHz mono audio: 25 ms frames every 10 ms.
inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameLength = 400;
inline constexpr int kFrameHop = 160;
inline constexpr float kFrameSeconds = float(kFrameHop) / float(kSampleRate);

// Frames that fit in `count` samples (a last partial frame is zero-padded).
std::size_t frameCount(std::size_t count);

// Per frame: energy in dB relative to full scale (-100 for silence).
std::vector<float> frameEnergiesDb(const float* samples, std::size_t count);

// Per frame: `coefficients` cepstral coefficients of a 40-band log-mel
// spectrum (60-7600 Hz), without the 0th (overall loudness). Row-major,
// frameCount(count) rows.
std::vector<float> melCepstra(const float* samples, std::size_t count, int coefficients);

}  // namespace tz::speech
