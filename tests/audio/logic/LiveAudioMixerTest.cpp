/*
 * Checks the mixer that brings microphone and system audio to 16 kHz mono, queues each input and
 * hands out their sum in chunks, one beat every 0.2 s. Most tests push samples, move a manual
 * clock by a beat and drain the mixer's queue, after which the collected chunks can be compared.
 * The flag given at creation says whether system audio is expected; if so, the mixer waits a few
 * beats for an input that delivers nothing. The last test uses the real clock instead.
 */
#include "audio/LiveAudioMixer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

using namespace tz;
using namespace tz::test;

namespace {

// Collects the mixer's chunks (they arrive on the mixer's queue).
struct Chunks {
    // Guards both lists, since the callback fills them on the mixer's thread while the test reads
    // on its own.
    std::mutex lock;
    std::vector<std::vector<float>> chunks;
    std::vector<QString> threads;

    // The callback keeps a pointer to this object, so a Chunks must outlive the mixer it is given
    // to. The tests declare it before the mixer, or use the fixture's.
    LiveAudioMixer::MixedCallback callback() {
        return [this](const std::vector<float>& chunk) {
            std::lock_guard guard(lock);
            chunks.push_back(chunk);
            threads.push_back(QThread::currentThread()->objectName());
        };
    }
    std::vector<std::size_t> sizes() {
        std::lock_guard guard(lock);
        std::vector<std::size_t> result;
        for (const auto& c : chunks) result.push_back(c.size());
        return result;
    }
};

class LiveAudioMixerTest : public ::testing::Test {
protected:
    ManualClock clock;
    Chunks chunks;

    std::unique_ptr<LiveAudioMixer> makeMixer(bool expectSystem) {
        auto mixer = std::make_unique<LiveAudioMixer>(expectSystem, clock);
        mixer->setOnMixed(chunks.callback());
        return mixer;
    }
    // Drains after each single beat, so one beat's work is done before the clock moves on to the
    // next.
    void beat(LiveAudioMixer& mixer, int beats = 1) {
        for (int i = 0; i < beats; ++i) {
            clock.advance(Seconds(LiveAudioMixer::kBeatSeconds));
            mixer.drainQueueForTesting();
        }
    }
    // Mono at 16 kHz, so 3,200 samples are exactly one beat of 0.2 s.
    static void pushMic(LiveAudioMixer& mixer, std::size_t count, float value) {
        std::vector<float> samples(count, value);
        mixer.pushMic(samples.data(), samples.size(), 16000, 1);
    }
    static void pushSystem(LiveAudioMixer& mixer, std::size_t count, float value, double rate = 16000) {
        std::vector<float> samples(count, value);
        mixer.pushSystem(samples.data(), samples.size(), rate);
    }
};

TEST_F(LiveAudioMixerTest, MicrophoneAloneIsHandedOutOnEveryBeat) {
    auto mixer = makeMixer(false);
    pushMic(*mixer, 3200, 0.25f);
    clock.advance(Seconds(0.19));
    mixer->drainQueueForTesting();
    EXPECT_TRUE(chunks.sizes().empty());  // the first beat comes 0.2 s after creation
    clock.advance(Seconds(0.01));
    mixer->drainQueueForTesting();
    ASSERT_EQ(chunks.sizes(), std::vector<std::size_t>{3200});
    EXPECT_FLOAT_EQ(chunks.chunks[0][0], 0.25f);
    EXPECT_FLOAT_EQ(chunks.chunks[0][3199], 0.25f);
    EXPECT_EQ(chunks.threads[0], "team.zorvik.live-mixer");

    // An empty beat leaves no entry, not even an empty chunk, and a short queue is handed out as
    // it is: the sizes are 3200 and 1000 with nothing between.
    beat(*mixer);  // nothing queued: no chunk
    pushMic(*mixer, 1000, 0.1f);
    beat(*mixer);
    EXPECT_EQ(chunks.sizes(), (std::vector<std::size_t>{3200, 1000}));
}

TEST_F(LiveAudioMixerTest, WaitsFourBeatsForSilentSystemAudioThenMixesTheMicrophoneAlone) {
    auto mixer = makeMixer(true);
    // Each beat adds 3,200 samples that are held back. On the fifth beat the mixer gives up
    // waiting and hands out 5 x 3,200 = 16,000 at once.
    for (int i = 1; i <= 4; ++i) {
        pushMic(*mixer, 3200, 0.1f);
        beat(*mixer);
        EXPECT_TRUE(chunks.sizes().empty()) << "beat " << i;
    }
    pushMic(*mixer, 3200, 0.1f);
    beat(*mixer);
    EXPECT_EQ(chunks.sizes(), std::vector<std::size_t>{16000});  // the whole second waited for
    // The wait is not repeated: while the system audio stays silent, the next beat delivers its
    // 3,200 samples straight away.
    pushMic(*mixer, 3200, 0.1f);
    beat(*mixer);
    EXPECT_EQ(chunks.sizes(), (std::vector<std::size_t>{16000, 3200}));
    EXPECT_FLOAT_EQ(chunks.chunks[1][100], 0.1f);  // the missing system part is silence
}

TEST_F(LiveAudioMixerTest, EqualInputsAreSummedAndClamped) {
    struct Case {
        float mic, system, mixed;
    };
    // 0.7 + 0.6 = 1.3 is limited to 1, -1.3 to -1, and 0.25 - 0.5 = -0.25 passes unchanged.
    for (const Case c : {Case{0.7f, 0.6f, 1.0f}, Case{-0.9f, -0.4f, -1.0f}, Case{0.25f, -0.5f, -0.25f}}) {
        // A collector and mixer for each case keep chunks[0] the result of that case. The
        // collector comes first so that it is destroyed last.
        Chunks local;
        LiveAudioMixer mixer(true, clock);
        mixer.setOnMixed(local.callback());
        pushMic(mixer, 3200, c.mic);
        pushSystem(mixer, 3200, c.system);
        // Both inputs hold a full beat, so the first beat mixes them without any waiting.
        clock.advance(Seconds(0.2));
        mixer.drainQueueForTesting();
        ASSERT_EQ(local.sizes(), std::vector<std::size_t>{3200});
        EXPECT_FLOAT_EQ(local.chunks[0][0], c.mixed);
        EXPECT_FLOAT_EQ(local.chunks[0][3199], c.mixed);
    }
}

TEST_F(LiveAudioMixerTest, SystemAudioIsBroughtToSixteenKilohertz) {
    // 48 kHz: the mean of each group of three; a remainder is dropped.
    const std::vector<float> samples = {0.3f, 0.6f, 0.9f, 0.0f, 0.0f, 0.3f, 1.0f};
    // (0.3 + 0.6 + 0.9) / 3 = 0.6 and (0 + 0 + 0.3) / 3 = 0.1. The seventh sample has no full
    // group and is dropped.
    const auto reduced = LiveAudioMixer::decimateBy3(samples.data(), samples.size());
    ASSERT_EQ(reduced.size(), 2u);
    EXPECT_FLOAT_EQ(reduced[0], 0.6f);
    EXPECT_FLOAT_EQ(reduced[1], 0.1f);
    // 1,024 = 3 x 341 + 1, so one sample is left over.
    EXPECT_EQ(LiveAudioMixer::decimateBy3(std::vector<float>(1024).data(), 1024).size(), 341u);
    EXPECT_TRUE(LiveAudioMixer::decimateBy3(samples.data(), 2).empty());

    auto mixer = makeMixer(true);
    // 9,600 samples at 48 kHz last as long as 3,200 at 16 kHz, so both inputs fill the same beat
    // and sum to 0.2 + 0.1.
    pushSystem(*mixer, 9600, 0.2f, 48000);
    pushMic(*mixer, 3200, 0.1f);
    beat(*mixer);
    ASSERT_EQ(chunks.sizes(), std::vector<std::size_t>{3200});
    EXPECT_NEAR(chunks.chunks[0][1000], 0.3f, 1e-6);

    // Another rate is resampled rather than played at the wrong speed.
    auto other = makeMixer(false);
    std::vector<float> second(44100, 0.0f);
    // Taken as 16 kHz audio, these 44,100 samples would last about 2.76 s instead of one. System
    // audio is accepted here although this mixer was not told to expect it.
    other->pushSystem(second.data(), second.size(), 44100);
    pushMic(*other, 16000, 0.0f);
    beat(*other);
    // Both mixers of this test report to the same collector, so only the last chunk is looked at.
    EXPECT_NEAR(double(chunks.sizes().back()), 16000, 100);
}

TEST_F(LiveAudioMixerTest, MicrophoneBuffersOfAnyFormatAreConverted) {
    auto mixer = makeMixer(false);
    // One second of 48 kHz stereo, then one second of 44.1 kHz mono (another device).
    std::vector<float> stereo(2 * 48000);
    for (std::size_t i = 0; i < 48000; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
    // The count is in frames, not samples: 48,000 frames of two interleaved channels are the
    // 96,000 floats of the buffer.
    mixer->pushMic(stereo.data(), 48000, 48000, 2);
    beat(*mixer);
    std::vector<float> mono(44100, 0.2f);
    // The format changes between two calls on the same mixer, which must convert the new buffers
    // by their own rate and channel count.
    mixer->pushMic(mono.data(), mono.size(), 44100, 1);
    beat(*mixer);
    const auto sizes = chunks.sizes();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_NEAR(double(sizes[0]), 16000, 100);
    EXPECT_NEAR(double(sizes[1]), 16000, 100);
    float peak = 0;
    // The input peaks at 0.5. The bounds only ask that the tone survives the conversion and stays
    // within full scale.
    for (float s : chunks.chunks[0]) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LE(peak, 1.0f);
}

TEST_F(LiveAudioMixerTest, BacklogIsCappedAtSixtySecondsPerInput) {
    auto mixer = makeMixer(true);
    // 70 s are 1,120,000 samples, more than the limit. The wait works in this direction too: four
    // beats pass for the silent microphone, and the fifth hands out what was kept.
    pushSystem(*mixer, 70 * 16000, 0.1f);  // the microphone delivers nothing
    beat(*mixer, 4);
    EXPECT_TRUE(chunks.sizes().empty());
    beat(*mixer);
    EXPECT_EQ(chunks.sizes(), std::vector<std::size_t>{LiveAudioMixer::kBacklogLimit});
}

TEST_F(LiveAudioMixerTest, PauseDropsQueuedAndNewAudio) {
    auto mixer = makeMixer(false);
    pushMic(*mixer, 3200, 0.1f);
    // Clears what is already queued as well as blocking new audio. Otherwise the first 3,200
    // samples would come out with the 800 pushed after the pause.
    mixer->setPaused(true);
    pushMic(*mixer, 3200, 0.1f);
    beat(*mixer, 2);
    EXPECT_TRUE(chunks.sizes().empty());
    mixer->setPaused(false);
    pushMic(*mixer, 800, 0.1f);
    beat(*mixer);
    EXPECT_EQ(chunks.sizes(), std::vector<std::size_t>{800});
}

TEST_F(LiveAudioMixerTest, StopDeliversTheLastPartialChunkOnce) {
    auto mixer = makeMixer(false);
    pushMic(*mixer, 1234, 0.1f);
    // Hands out the rest without waiting for a beat and before it returns, as nothing is drained
    // before the check.
    mixer->stop();
    EXPECT_EQ(chunks.sizes(), std::vector<std::size_t>{1234});
    pushMic(*mixer, 3200, 0.1f);
    // Time for five beats: the audio pushed after the stop must not appear, and no timer may be
    // left on the clock.
    clock.advance(Seconds(1));
    mixer->drainQueueForTesting();
    EXPECT_EQ(chunks.sizes(), std::vector<std::size_t>{1234});
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(LiveAudioMixerClock, BeatsOnItsOwnQueueWithTheAppClock) {
    Chunks chunks;
    // Without a clock argument the mixer beats in real time, so this test waits for the chunk
    // instead of advancing to it.
    LiveAudioMixer mixer(false);
    mixer.setOnMixed(chunks.callback());
    std::vector<float> samples(1600, 0.1f);
    mixer.pushMic(samples.data(), samples.size(), 16000, 1);
    EXPECT_TRUE(processEventsUntil([&] { return !chunks.sizes().empty(); }, std::chrono::seconds(3)));
    // The mixer is still beating on its own thread, so the lists are read under the lock. They are
    // read directly because sizes() would take the same non-recursive mutex again. Declared after
    // the mixer, the guard is released before the mixer is destroyed.
    std::lock_guard guard(chunks.lock);
    ASSERT_EQ(chunks.chunks.size(), 1u);
    EXPECT_EQ(chunks.chunks[0].size(), 1600u);
    EXPECT_EQ(chunks.threads[0], "team.zorvik.live-mixer");
}

}  // namespace
