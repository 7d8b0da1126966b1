#pragma once

#include "audio/AudioFileWriter.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <random>
#include <vector>

namespace tz::test {

inline std::vector<float> tone(double frequency, double seconds, int rate, float amplitude = 0.4f) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

inline std::vector<float> silence(double seconds, int rate) {
    return std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f);
}

// The parts one after the other.
inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Power of one frequency in a stretch of samples (Goertzel), normalised so that
// a sine of amplitude A gives about A*A/4.
inline double tonePower(const float* samples, std::size_t count, double frequency, int rate) {
    if (count == 0) return 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return power / (double(count) * double(count));
}

inline double tonePower(const std::vector<float>& samples, double frequency, int rate, std::size_t from = 0,
                        std::size_t count = std::size_t(-1)) {
    if (from >= samples.size()) return 0;
    count = std::min(count, samples.size() - from);
    return tonePower(samples.data() + from, count, frequency, rate);
}

// The power of `frequency` in the loudest window of `window` samples, stepped
// window by window through [from, to).
inline double loudestTonePower(const std::vector<float>& samples, double frequency, int rate, std::size_t window,
                               std::size_t from = 0, std::size_t to = std::size_t(-1)) {
    to = std::min(to, samples.size());
    double peak = 0;
    for (std::size_t at = from; at + window <= to; at += window)
        peak = std::max(peak, tonePower(samples, frequency, rate, at, window));
    return peak;
}

// Seconds at which `frequency` first reaches half its peak power (5 ms steps,
// 20 ms windows), or -1 when the samples are too short for one window.
inline double onsetOf(const std::vector<float>& samples, double frequency, int rate) {
    const std::size_t window = rate / 50, step = rate / 200;
    std::vector<double> powers;
    for (std::size_t at = 0; at + window <= samples.size(); at += step)
        powers.push_back(tonePower(samples.data() + at, window, frequency, rate));
    double peak = 0;
    for (double p : powers) peak = std::max(peak, p);
    for (std::size_t i = 0; i < powers.size(); ++i)
        if (powers[i] >= peak / 2) return double(i * step + window / 2) / rate;
    return -1;
}

inline double rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    if (from >= samples.size()) return 0;
    count = std::min(count, samples.size() - from);
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0;
}

// Index of the first sample whose magnitude exceeds `threshold`, or -1.
inline long firstAbove(const std::vector<float>& samples, float threshold, std::size_t from = 0) {
    for (std::size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold) return long(i);
    return -1;
}

// Writes mono `samples` to an m4a file.
inline void writeM4a(const QString& path, const std::vector<float>& samples, int rate) {
    AudioFileWriter writer(path, {rate, 1, 64000});
    writer.append(samples.data(), samples.size());
    writer.finish();
}

}  // namespace tz::test
