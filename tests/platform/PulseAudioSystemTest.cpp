// The PulseAudio layer against the real server that scripts/test starts: sink
// "meet" (default output) and the virtual microphone "virtmic" (default input).
#include "platform/linux/PulseAudioSystem.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

using namespace tz::platform;
using namespace std::chrono_literals;

namespace {

bool pactl(const QStringList& args) {
    return tz::test::runProgram("pactl", args, 5000);
}

TEST(PulseAudioSystemTest, NamesTheDefaultDevicesAndMutesTheInput) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    PulseAudioSystem audio;
    EXPECT_EQ(audio.defaultInputDescription(), QStringLiteral("Virtual-Microphone"));
    EXPECT_EQ(audio.defaultOutputDescription(), QStringLiteral("Meet"));
    auto state = audio.defaultInputState();
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->muted);
    ASSERT_TRUE(audio.setDefaultInputMuted(true));
    EXPECT_TRUE(audio.defaultInputState()->muted);
    ASSERT_TRUE(audio.setDefaultInputMuted(false));
    EXPECT_FALSE(audio.defaultInputState()->muted);
}

TEST(PulseAudioSystemTest, RecordsWhatTheOutputPlaysInContiguousBlocks) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    tz::test::TempDir temp;
    const QString wav = temp.file("tone.wav");
    ASSERT_TRUE(tz::test::runProgram(
        "sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "1.5", "sine", "1000", "vol", "0.5"}));
    PulseAudioSystem audio;
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::vector<std::size_t> sizes;
    AudioCaptureRequest request;
    request.source = AudioCaptureSource::DefaultOutputMonitor;
    request.onData = [&](const AudioChunk& chunk) {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), chunk.samples, chunk.samples + chunk.frames);
        starts.push_back(chunk.captureStart);
        sizes.push_back(chunk.frames);
    };
    auto stream = audio.openCapture(request, 5s);
    EXPECT_EQ(stream->deviceName(), QStringLiteral("meet.monitor"));
    QProcess player;
    player.start("paplay", {"--device=meet", wav});
    ASSERT_TRUE(player.waitForFinished(10000));
    std::this_thread::sleep_for(500ms);
    stream->stop();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(samples.empty());
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.3f);
    // Each block starts where the one before ended, give or take the small
    // corrections that keep the blocks' times on the steady clock.
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const auto expected = starts[i - 1] + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(double(sizes[i - 1]) / 48000.0));
        EXPECT_LT(std::chrono::abs(starts[i] - expected), 100ms) << "block " << i;
    }
}

TEST(PulseAudioSystemTest, ReportsChangesOfTheDefaultInput) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    PulseAudioSystem audio;
    std::mutex mutex;
    std::condition_variable changed;
    int inputChanges = 0;
    const int id = audio.subscribe([&](AudioDeviceEvent event) {
        if (event != AudioDeviceEvent::DefaultInputChanged) return;
        std::lock_guard lock(mutex);
        ++inputChanges;
        changed.notify_all();
    });
    ASSERT_TRUE(pactl({"set-default-source", "meet.monitor"}));
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 3s, [&] { return inputChanges >= 1; });
    }
    ASSERT_TRUE(pactl({"set-default-source", "virtmic"}));
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 3s, [&] { return inputChanges >= 2; });
    EXPECT_EQ(inputChanges, 2);
    lock.unlock();
    audio.unsubscribe(id);
}

TEST(PulseAudioSystemTest, AStreamWhoseDeviceGoesAwayReportsIt) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    QByteArray module;
    ASSERT_TRUE(tz::test::runProgram(
        "pactl", {"load-module", "module-null-sink", "sink_name=tz_gone", "rate=48000", "channels=1"}, 5000, &module));
    ASSERT_TRUE(pactl({"set-default-source", "tz_gone.monitor"}));
    PulseAudioSystem audio;
    std::atomic<bool> failed{false};
    AudioCaptureRequest request;
    request.onFailed = [&](const QString&) { failed = true; };
    auto stream = audio.openCapture(request, 5s);
    EXPECT_EQ(stream->deviceName(), QStringLiteral("tz_gone.monitor"));
    ASSERT_TRUE(pactl({"unload-module", QString::fromUtf8(module.trimmed())}));
    pactl({"set-default-source", "virtmic"});
    for (int i = 0; i < 50 && !failed; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(failed);
    stream->stop();
}

}  // namespace
