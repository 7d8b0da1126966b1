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
    // The mute belongs to the server, not to this object, so it is undone for whatever records
    // from the microphone next.
    ASSERT_TRUE(audio.setDefaultInputMuted(false));
    EXPECT_FALSE(audio.defaultInputState()->muted);
}

TEST(PulseAudioSystemTest, RecordsWhatTheOutputPlaysInContiguousBlocks) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    tz::test::TempDir temp;
    const QString wav = temp.file("tone.wav");
    // A tone at half volume peaks near 0.5, which leaves room above the 0.3 the recording must
    // exceed.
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
        // The callback fills these vectors while the test thread is busy with the player, so both
        // sides take the mutex.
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
    // Audio the player has handed over may still be on its way through the monitor when paplay
    // exits.
    std::this_thread::sleep_for(500ms);
    // Stopped before the mutex is taken, so that a last onData call can still get the lock and
    // finish.
    stream->stop();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(samples.empty());
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.3f);
    // Each block starts where the one before ended, give or take the small
    // corrections that keep the blocks' times on the steady clock.
    for (std::size_t i = 1; i < starts.size(); ++i) {
        // A block's length follows from its frames: 480 frames at 48000 per second last 10 ms, so
        // the next block is expected 10 ms after this one's start.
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
        // Other device events may come with the switch and would spoil the count.
        if (event != AudioDeviceEvent::DefaultInputChanged) return;
        std::lock_guard lock(mutex);
        ++inputChanges;
        changed.notify_all();
    });
    // A session manager may apply the new default well after pactl returned.
    ASSERT_TRUE(pactl({"set-default-source", "meet.monitor"}));
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a change that came before the wait began. A timeout does not
        // fail here; the count at the end shows it.
        changed.wait_for(lock, 15s, [&] { return inputChanges >= 1; });
    }
    ASSERT_TRUE(pactl({"set-default-source", "virtmic"}));
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 15s, [&] { return inputChanges >= 2; });
    // Exactly one report for each switch: a duplicate that had arrived by now would make it three.
    EXPECT_EQ(inputChanges, 2);
    // Released before unsubscribe(), which waits for a running listener; a listener blocked on
    // this mutex would never finish.
    lock.unlock();
    audio.unsubscribe(id);
}

// After unsubscribe() returns, its listener is neither running nor called again,
// so an owner may be destroyed right after.
TEST(PulseAudioSystemTest, UnsubscribeWaitsForARunningListener) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    PulseAudioSystem audio;
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    const int id = audio.subscribe([&](AudioDeviceEvent) {
        inside = true;
        ++calls;
        // Keeps the listener running long enough for the test thread, which polls every 10 ms, to
        // call unsubscribe() in the middle of it.
        std::this_thread::sleep_for(300ms);
        inside = false;
    });
    ASSERT_TRUE(pactl({"set-default-source", "meet.monitor"}));
    // Waits up to 15 seconds (1500 times 10 ms), since the new default may be applied well after
    // pactl returns.
    for (int i = 0; i < 1500 && !inside; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(inside.load());
    audio.unsubscribe(id);
    EXPECT_FALSE(inside.load()) << "unsubscribe returned while its listener still ran";
    const int seen = calls.load();
    // This switch would raise the count if the listener were still registered, and it also
    // restores the usual default input.
    ASSERT_TRUE(pactl({"set-default-source", "virtmic"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.load(), seen);
}

TEST(PulseAudioSystemTest, AStreamWhoseDeviceGoesAwayReportsIt) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    QByteArray sinkModule, micModule;
    // The test builds its own sink and a microphone on that sink's monitor, so it can remove a
    // device without touching the shared ones. pactl prints the index of the loaded module, which
    // is what unload-module needs later.
    ASSERT_TRUE(tz::test::runProgram(
        "pactl", {"load-module", "module-null-sink", "sink_name=tz_gone", "rate=48000", "channels=1"}, 5000,
        &sinkModule));
    ASSERT_TRUE(tz::test::runProgram("pactl",
                                     {"load-module", "module-remap-source", "master=tz_gone.monitor",
                                      "source_name=tz_gone_mic"},
                                     5000, &micModule));
    // The request below names no source, so the capture follows the default input; the device name
    // check confirms it got this one.
    ASSERT_TRUE(pactl({"set-default-source", "tz_gone_mic"}));
    PulseAudioSystem audio;
    std::atomic<bool> failed{false};
    AudioCaptureRequest request;
    request.onFailed = [&](const QString&) { failed = true; };
    auto stream = audio.openCapture(request, 5s);
    EXPECT_EQ(stream->deviceName(), QStringLiteral("tz_gone_mic"));
    // The microphone goes first because it is built on the sink's monitor. Its removal is
    // asserted, since the test depends on it; the two cleanup calls after it are not.
    ASSERT_TRUE(pactl({"unload-module", QString::fromUtf8(micModule.trimmed())}));
    pactl({"unload-module", QString::fromUtf8(sinkModule.trimmed())});
    pactl({"set-default-source", "virtmic"});
    // Allows 2.5 seconds (50 times 50 ms) for the failure to be reported.
    for (int i = 0; i < 50 && !failed; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(failed);
    stream->stop();
}

// With no microphone the server's default source is often a monitor of the
// speakers: the microphone capture takes a real input instead, or none at all.
TEST(PulseAudioSystemTest, TheMicrophoneNeverRecordsAMonitor) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    PulseAudioSystem audio;
    ASSERT_TRUE(pactl({"set-default-source", "meet.monitor"}));
    AudioCaptureRequest request;
    std::unique_ptr<AudioCaptureStream> stream;
    EXPECT_NO_THROW(stream = audio.openCapture(request, 5s));
    ASSERT_TRUE(stream);
    // The server's default is still the monitor, so this name shows that the capture chose a real
    // input by itself.
    EXPECT_EQ(stream->deviceName(), QStringLiteral("virtmic"));
    // Ends the capture before the source it records from is unloaded.
    stream.reset();

    // Without any real input the capture fails with "no device".
    QByteArray modules;
    ASSERT_TRUE(tz::test::runProgram("pactl", {"list", "short", "modules"}, 5000, &modules));
    QString remapIndex;
    // Each line of the short listing starts with the module's index and a tab, so the first field
    // is the index to unload. Matching on the source name as well passes over other remapped
    // sources.
    for (const QByteArray& line : modules.split('\n'))
        if (line.contains("module-remap-source") && line.contains("source_name=virtmic"))
            remapIndex = QString::fromUtf8(line.split('\t').value(0));
    ASSERT_FALSE(remapIndex.isEmpty());
    ASSERT_TRUE(pactl({"unload-module", remapIndex}));
    // Only monitors are left to choose from now, and the capture must refuse them instead of
    // falling back to one.
    EXPECT_THROW(audio.openCapture(request, 5s), AudioNoDeviceError);
    // The virtual microphone as scripts/test makes it, again the default.
    EXPECT_TRUE(pactl({"load-module", "module-remap-source", "master=micsrc_sink.monitor", "source_name=virtmic",
                       "source_properties=device.description=Virtual-Microphone"}));
    EXPECT_TRUE(pactl({"set-default-source", "virtmic"}));
    // Opening once more proves that the microphone was really put back for the tests that follow.
    EXPECT_NO_THROW(audio.openCapture(request, 5s));
}

TEST(PickMicrophoneSourceTest, TakesTheDefaultOnlyWhenItIsARealInput) {
    // The order matters: "usb" stands before "virtmic", so it is the expected choice whenever the
    // default is a monitor, empty or not in the list. With "virtmic" as the default, the default
    // wins although "usb" comes first.
    const std::vector<SourceEntry> sources{{"meet.monitor", true}, {"usb", false}, {"virtmic", false}};
    struct Case {
        const char* defaultSource;
        std::vector<SourceEntry> sources;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"virtmic", sources, QByteArray("virtmic")},
        {"meet.monitor", sources, QByteArray("usb")},
        {"", sources, QByteArray("usb")},
        {"gone", sources, QByteArray("usb")},
        {"meet.monitor", {{"meet.monitor", true}, {"other.monitor", true}}, std::nullopt},
        {"", {}, std::nullopt},
    };
    // Lists with nothing but monitors, or with no entries, must give no source at all.
    for (const Case& c : cases)
        EXPECT_EQ(pickMicrophoneSource(c.defaultSource, c.sources), c.expected) << c.defaultSource;
}

}  // namespace
