// A recording track places every block by its capture time: silence for the
// time before the first block and for gaps, paused blocks left out without a
// hole, overlaps dropped.
#include "AudioFileTestSignals.h"

#include "audio/AudioDecoder.h"
#include "audio/RecordingTrack.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 48000;

// The cast is needed because a duration in fractional seconds does not convert implicitly to the
// clock's integer ticks. Negative seconds give a time before the origin.
Clock::time_point after(Clock::time_point origin, double seconds) {
    return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct RecordingTrackFileTest : ::testing::Test {
    TempDir temp;
    QString path = temp.file("track.m4a");
    Clock::time_point origin = Clock::now();
    // Initialised from path and origin, so it must stay declared after both.
    RecordingTrack track{path, AudioFileWriter::Options{kRate, 1, 64000}, origin};

    void append(const std::vector<float>& samples, double atSeconds) {
        track.append(samples.data(), samples.size(), after(origin, atSeconds));
    }
    // Finishes the track before decoding, since the file is complete only then.
    std::vector<float> finishAndRead() {
        const auto file = track.finish();
        EXPECT_TRUE(file.has_value());
        return AudioDecoder::readAll(path, kRate);
    }
};

TEST_F(RecordingTrackFileTest, SilenceFillsTheLeadInAndGaps) {
    // append returns the position, in seconds, at which the block was placed.
    EXPECT_NEAR(track.append(tone(440, 0.5, kRate).data(), kRate / 2, after(origin, 1.0)), 1.0, 0.001);
    append(tone(440, 0.5, kRate), 2.0);  // 0.5 s lost in between
    const auto samples = finishAndRead();
    // 1.0 s of lead-in, 0.5 s of tone, 0.5 s of gap and 0.5 s of tone make 2.5 s.
    EXPECT_NEAR(double(samples.size()) / kRate, 2.5, 0.03);
    EXPECT_NEAR(double(firstAbove(samples, 0.1)) / kRate, 1.0, 0.01);
    // Measures from 1.55 s to about 1.88 s, well inside the gap from 1.5 s to 2.0 s, so sound
    // smeared by the codec at the edges does not count.
    EXPECT_LT(rms(samples, kRate * 3 / 2 + 2400, kRate / 3), 0.01);  // the gap is silent
    EXPECT_GT(rms(samples, kRate * 2 + 2400, kRate / 5), 0.2);
}

TEST_F(RecordingTrackFileTest, PausedBlocksAreLeftOutWithoutAHole) {
    append(tone(440, 1.0, kRate), 0.0);
    track.pause(after(origin, 1.0));
    // A different pitch from the kept blocks, so any leak can be recognised by its frequency.
    append(tone(2000, 1.0, kRate), 1.0);  // handed in while paused
    track.resume(after(origin, 3.0));
    append(tone(440, 1.0, kRate), 3.0);
    const auto samples = finishAndRead();
    EXPECT_NEAR(double(samples.size()) / kRate, 2.0, 0.03);
    EXPECT_LT(tonePower(samples, 2000, kRate), 1e-5);
    // The window from 0.95 s to 1.05 s straddles the join. A 0.4 sine has an RMS of about 0.28,
    // and silence there would pull it down.
    EXPECT_GT(rms(samples, kRate - 2400, 4800), 0.2) << "a hole at the pause";
}

TEST_F(RecordingTrackFileTest, OverlapsAndAudioBeforeTheOriginAreDropped) {
    append(tone(440, 1.0, kRate), -0.5);  // half before the origin
    append(tone(440, 1.0, kRate), 0.3);   // overlaps the first by 0.2 s
    const auto samples = finishAndRead();
    // The first block keeps 0 to 0.5 s. The second covers 0.3 to 1.3 s and loses its first 0.2 s,
    // so the track ends at 1.3 s.
    EXPECT_NEAR(double(samples.size()) / kRate, 1.3, 0.03);
}

TEST(RecordingTrackTest, ATrackThatGotNoAudioLeavesNoFile) {
    TempDir temp;
    const QString path = temp.file("empty.m4a");
    RecordingTrack track(path, AudioFileWriter::Options{kRate, 1, 48000}, Clock::now());
    EXPECT_FALSE(track.finish().has_value());
    EXPECT_FALSE(QFile::exists(path));
    // Finishing a second time is allowed and again returns nothing.
    EXPECT_FALSE(track.finish().has_value());
}

}  // namespace
