/*
 * Turns audio samples into per-frame numbers: a loudness in dB, or a short row of cepstral
 * coefficients describing the shape of the spectrum. Both feature functions cut frames through the
 * same two helpers, so row f of one covers the same samples as row f of the other. For cepstra, a
 * frame is windowed, transformed by the FFT, summed into mel bands, put on a log scale and
 * projected on cosines. The window, filters and cosines are kept in tables per thread.
 */
#include "LogMelFeatures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace tz::speech {

namespace {

// The FFT below needs a power of two, and 512 is the smallest that holds a 400-sample frame. The
// other 112 inputs stay zero.
constexpr int kFftSize = 512;
// The spectrum of real input is mirrored, so bins 0 to 256 hold all of it.
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kMelBands = 40;

// In-place iterative radix-2 FFT.
void fft(std::vector<std::complex<float>>& a) {
    const std::size_t n = a.size();
    // Puts the elements in bit-reversed order, which the in-place passes below expect. j follows i
    // with its bits reversed: for n = 8, i = 1 pairs with j = 4 and i = 3 with j = 6. Swapping
    // only when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of length len / 2 into one of length len, with w
    // stepping round the unit circle.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const float angle = -2.0f * std::numbers::pi_v<float> / float(len);
        const std::complex<float> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<float> w(1.0f, 0.0f);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

float hzToMel(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float melToHz(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

struct Tables {
    std::vector<float> window;               // Hann, kFrameLength
    std::vector<std::vector<float>> filters;  // kMelBands x kBins
    std::vector<std::pair<int, int>> spans;   // per band: the bins [first, last) where its filter is not zero
    std::vector<std::vector<float>> dct;      // coefficient x band

    Tables() : window(kFrameLength), filters(kMelBands, std::vector<float>(kBins, 0.0f)) {
        for (int i = 0; i < kFrameLength; ++i) {
            window[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * float(i) / float(kFrameLength - 1));
        }
        const float low = hzToMel(60.0f), high = hzToMel(7600.0f);
        std::vector<float> edges(kMelBands + 2);
        // Band m spans edges m to m + 2 with its peak at m + 1, so 40 bands need 42 edges and
        // neighbours overlap by half. The edges are evenly spaced in mel, which makes the bands
        // wider in Hz as they rise.
        for (int m = 0; m < kMelBands + 2; ++m) edges[m] = melToHz(low + (high - low) * float(m) / float(kMelBands + 1));
        for (int m = 0; m < kMelBands; ++m) {
            for (int k = 0; k < kBins; ++k) {
                // Bins lie 31.25 Hz apart.
                const float hz = float(k) * float(kSampleRate) / float(kFftSize);
                float weight = 0.0f;
                if (hz > edges[m] && hz <= edges[m + 1]) weight = (hz - edges[m]) / (edges[m + 1] - edges[m]);
                else if (hz > edges[m + 1] && hz < edges[m + 2]) weight = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
                filters[m][k] = weight;
            }
            // The span only saves work, as bins outside it have zero weight. A filter with no
            // weight at all gives an empty span.
            int first = 0, last = kBins;
            while (first < kBins && filters[m][first] == 0.0f) ++first;
            while (last > first && filters[m][last - 1] == 0.0f) --last;
            spans.emplace_back(first, last);
        }
    }

    // The table is rebuilt only when the number of coefficients changes, and that also overwrites
    // what an earlier returned reference shows.
    const std::vector<std::vector<float>>& dctFor(int coefficients) {
        if (int(dct.size()) != coefficients) {
            dct.assign(coefficients, std::vector<float>(kMelBands));
            for (int c = 0; c < coefficients; ++c) {
                for (int m = 0; m < kMelBands; ++m) {
                    // Using c + 1 skips the constant row. For coefficients below the band count
                    // the cosines of a row sum to zero, so a gain that shifts all log bands
                    // equally cancels out.
                    dct[c][m] = std::cos(std::numbers::pi_v<float> * float(c + 1) * (float(m) + 0.5f) / float(kMelBands));
                }
            }
        }
        return dct;
    }
};

void frameAt(const float* samples, std::size_t count, std::size_t frame, float* out) {
    const std::size_t start = frame * kFrameHop;
    for (int i = 0; i < kFrameLength; ++i) {
        const std::size_t at = start + std::size_t(i);
        out[i] = at < count ? samples[at] : 0.0f;
    }
}

}  // namespace

std::size_t frameCount(std::size_t count) {
    if (count == 0) return 0;
    // Rounds up so that trailing samples get a frame: 400 samples give 1 frame, 401 to 560 give 2,
    // and 561 give 3. Short input is handled apart because the unsigned subtraction would wrap.
    return count <= std::size_t(kFrameLength) ? 1 : 1 + (count - kFrameLength + kFrameHop - 1) / kFrameHop;
}

std::vector<float> frameEnergiesDb(const float* samples, std::size_t count) {
    const std::size_t frames = frameCount(count);
    std::vector<float> energies(frames);
    std::vector<float> buffer(kFrameLength);
    for (std::size_t f = 0; f < frames; ++f) {
        frameAt(samples, count, f, buffer.data());
        double sum = 0.0;
        for (float v : buffer) sum += double(v) * double(v);
        const double mean = sum / kFrameLength;
        // The floor meets the formula at its limit, since 1e-10 is exactly -100 dB, and it keeps
        // zero away from the logarithm. A mean square of 0.01 gives -20 dB.
        energies[f] = mean > 1e-10 ? float(10.0 * std::log10(mean)) : -100.0f;
    }
    return energies;
}

std::vector<float> melCepstra(const float* samples, std::size_t count, int coefficients) {
    // Built once per thread. dctFor changes the tables, so sharing them between threads would need
    // a lock.
    thread_local Tables tables;
    const auto& dct = tables.dctFor(coefficients);
    const std::size_t frames = frameCount(count);
    std::vector<float> out(frames * std::size_t(coefficients));
    std::vector<float> buffer(kFrameLength);
    std::vector<std::complex<float>> spectrum(kFftSize);
    std::vector<float> logMel(kMelBands);
    for (std::size_t f = 0; f < frames; ++f) {
        frameAt(samples, count, f, buffer.data());
        // The FFT overwrote the whole buffer for the previous frame, so the part beyond the frame
        // must be zeroed again.
        std::fill(spectrum.begin(), spectrum.end(), std::complex<float>());
        for (int i = 0; i < kFrameLength; ++i) spectrum[i] = buffer[i] * tables.window[i];
        fft(spectrum);
        for (int m = 0; m < kMelBands; ++m) {
            double energy = 0.0;
            const auto& filter = tables.filters[m];
            for (int k = tables.spans[m].first; k < tables.spans[m].second; ++k) {
                energy += double(filter[k]) * double(std::norm(spectrum[k]));
            }
            // The small addend keeps the logarithm finite: an empty band gives about -23.
            logMel[m] = float(std::log(energy + 1e-10));
        }
        float* row = out.data() + f * std::size_t(coefficients);
        for (int c = 0; c < coefficients; ++c) {
            float sum = 0.0f;
            for (int m = 0; m < kMelBands; ++m) sum += dct[c][m] * logMel[m];
            row[c] = sum;
        }
    }
    return out;
}

}  // namespace tz::speech
