#include "SpeakerEmbedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tz::speech;

namespace {

// A voice-like signal: two partials whose pitch drifts, with a quiet gap, so that
// the loudest frame and the voiced frames differ from span to span.
std::vector<float> drifting(std::size_t count) {
    std::vector<float> s(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / 16000.0;
        const double pitch = 140.0 + 60.0 * std::sin(2 * std::numbers::pi * 0.3 * t);
        const double level = std::fmod(t, 2.0) < 1.6 ? 0.3 : 0.002;
        s[i] = float(level * (std::sin(2 * std::numbers::pi * pitch * t) + 0.5 * std::sin(2 * std::numbers::pi * 3 * pitch * t)));
    }
    return s;
}

// The base class's path: every span embedded from its own samples.
class PerSpan final : public SpeakerEmbedder {
public:
    std::vector<float> embed(const float* samples, std::size_t count) const override {
        return LogMelStatisticsEmbedder().embed(samples, count);
    }
};

}  // namespace

TEST(SpeakerEmbedderReview, SharedFrameFeaturesGiveTheSameVectorsAsEachSpanOnItsOwn) {
    // 5.03 s: the last frame is cut short by the end of the audio.
    const std::vector<float> audio = drifting(80'480);
    const std::size_t frames = 1 + (audio.size() - 400 + 159) / 160;
    const std::vector<FrameSpan> spans{{0, 150}, {25, 175}, {50, 200}, {140, 170}, {300, 450}, {frames - 150, frames},
                                       {frames - 30, frames}};
    const auto shared = LogMelStatisticsEmbedder().embedSpans(audio.data(), audio.size(), spans);
    const auto separate = PerSpan().embedSpans(audio.data(), audio.size(), spans);
    ASSERT_EQ(shared.size(), spans.size());
    ASSERT_EQ(separate.size(), spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(shared[i].size(), separate[i].size());
        for (std::size_t k = 0; k < shared[i].size(); ++k) EXPECT_FLOAT_EQ(shared[i][k], separate[i][k]) << k;
    }
}
