// The sound server goes away while the microphone records and comes back: a
// sound server of the test's own, in a runtime folder of its own, that the test
// kills and starts again. The microphone returns on its own, its meter shows
// silence while it is away, and its track records again.
#include "../AudioFileTestSignals.h"
#include "TonePlayer.h"

#include "audio/AudioDecoder.h"
#include "audio/AudioLevelMonitor.h"
#include "audio/RecordingWriter.h"
#include "audio/SystemAudioRecorder.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/SoundServers.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

struct ServerOverride {
    QByteArray saved = qgetenv("PULSE_SERVER");
    bool had = qEnvironmentVariableIsSet("PULSE_SERVER");
    explicit ServerOverride(const QString& server) { qputenv("PULSE_SERVER", server.toUtf8()); }
    ~ServerOverride() {
        if (had)
            qputenv("PULSE_SERVER", saved);
        else
            qunsetenv("PULSE_SERVER");
    }
};

// A sound server of the test's own, of the kind the tests run on (PulseAudio,
// or PipeWire with WirePlumber and pipewire-pulse, restarted for real), reached
// through PULSE_SERVER while the test runs.
class SoundServerRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        TZ_REQUIRE_SERVICE(OwnSoundServer::available(kind), "the sound server's programs");
        ASSERT_TRUE(daemon.start()) << "the test's own sound server did not start";
        reach.emplace(daemon.server());
    }

    const OwnSoundServer::Kind kind =
        soundServerIsPipeWire() ? OwnSoundServer::Kind::PipeWire : OwnSoundServer::Kind::PulseAudio;
    const char* serverName = kind == OwnSoundServer::Kind::PipeWire ? "PipeWire" : "PulseAudio";
    TempDir temp;
    OwnSoundServer daemon{kind, temp.file("server")};
    std::optional<ServerOverride> reach;
};

TEST_F(SoundServerRestartTest, TheMicrophoneComesBackWhenTheSoundServerDoes) {
    auto audio = std::make_shared<platform::PulseAudioSystem>();
    AudioLevelMonitor monitor(audio);
    double level = 0;
    monitor.onLevel = [&level](double value) { level = value; };
    runTask(monitor.start(), 15s);
    const QString track = temp.file("mic.m4a");
    monitor.startRecording(track, std::chrono::steady_clock::now());

    {
        TonePlayer player;
        player.play({{"ownsink", tone(440, 3.0, kRate)}});
        ASSERT_TRUE(processEventsUntil([&] { return level > 0.3; }, 15s)) << "no level before the restart";
        daemon.kill();
    }
    // While the server is away the meter shows silence, not its last reading.
    EXPECT_TRUE(processEventsUntil([&] { return level == 0; }, 10s)) << "the meter froze at " << level;
    processEventsFor(1500ms);  // longer than the restart's first attempts
    ASSERT_TRUE(daemon.start()) << "the test's own sound server did not start again";

    // The microphone comes back on its own and records again.
    bool back = false;
    std::unique_ptr<TonePlayer> player;
    for (int i = 0; i < 10 && !back; ++i) {
        player = std::make_unique<TonePlayer>();
        player->play({{"ownsink", tone(1000, 4.0, kRate)}});
        back = processEventsUntil([&] { return level > 0.3; }, 4s);
    }
    EXPECT_TRUE(back) << "the microphone stayed dead after the sound server came back";
    processEventsFor(1500ms);
    const auto file = monitor.stopRecording();
    monitor.stop();
    ASSERT_TRUE(file.has_value());
    const auto samples = AudioDecoder::readAll(*file, 16000);
    EXPECT_GT(tonePower(samples, 440, 16000), 0.0);
    const std::size_t lastSeconds = samples.size() - std::min<std::size_t>(samples.size(), 2 * 16000);
    EXPECT_GT(tonePower(samples, 1000, 16000, lastSeconds), 0.0001)
        << "the track did not record after the sound server came back (" << samples.size() / 16000.0 << " s)";
}

// A sound server away for longer than the first quick restarts: both tracks of
// the recording (the microphone and what the desktop plays) come back when it
// does, the user's side is told which track is not recording and why, and the
// meters show silence meanwhile.
TEST_F(SoundServerRestartTest, BothTracksRecordAgainAfterALongAbsence) {
    auto audio = std::make_shared<platform::PulseAudioSystem>();
    AudioLevelMonitor monitor(audio);
    SystemAudioRecorder system(audio);
    struct Track {
        double level = 0;
        bool capturing = true;
        QString why;
    } mic, desktop;
    monitor.onLevel = [&](double value) { mic.level = value; };
    system.onLevel = [&](double value) { desktop.level = value; };
    monitor.onCapturingChange = [&](bool capturing, const QString& why) {
        mic.capturing = capturing;
        mic.why = why;
    };
    system.onCapturingChange = [&](bool capturing, const QString& why) {
        desktop.capturing = capturing;
        desktop.why = why;
    };
    runTask(monitor.start(), 15s);
    const auto origin = std::chrono::steady_clock::now();
    auto writer = std::make_shared<RecordingWriter>();
    monitor.startRecording(temp.file("mic.m4a"), origin, writer);
    runTask(system.start(temp.file("system.m4a"), origin, writer), 15s);

    {
        TonePlayer player;
        player.play({{"ownsink", tone(440, 3.0, kRate)}});
        ASSERT_TRUE(processEventsUntil([&] { return mic.level > 0.3 && desktop.level > 0.3; }, 15s))
            << "no level before the restart";
        daemon.kill();
    }
    EXPECT_TRUE(processEventsUntil([&] { return mic.level == 0 && desktop.level == 0; }, 10s))
        << "the meters froze at " << mic.level << " and " << desktop.level;
    ASSERT_TRUE(processEventsUntil([&] { return !mic.capturing && !desktop.capturing; }, 10s))
        << "nobody was told that the tracks stopped recording";
    EXPECT_EQ(mic.why, QStringLiteral("the sound server stopped"));
    EXPECT_EQ(desktop.why, QStringLiteral("the sound server stopped"));
    // Away for longer than every quick restart of both tracks.
    processEventsFor(13s);
    ASSERT_TRUE(daemon.start()) << "the test's own sound server did not start again";
    QElapsedTimer sinceBack;
    sinceBack.start();
    EXPECT_TRUE(processEventsUntil([&] { return mic.capturing && desktop.capturing; }, 20s))
        << "microphone back: " << mic.capturing << ", system audio back: " << desktop.capturing;
    // How long the tracks stay off once the server and its devices are back:
    // the device events wake the waiting restarts, long before their pauses end.
    const double backAfter = double(sinceBack.elapsed()) / 1000.0;
    std::printf("[figures] %s restarted: both tracks record again %.2f s after its devices were usable\n",
                serverName, backAfter);
    EXPECT_LT(backAfter, 4.0) << "a track waited out its restart pause";

    bool back = false;
    std::unique_ptr<TonePlayer> player;
    for (int i = 0; i < 10 && !back; ++i) {
        player = std::make_unique<TonePlayer>();
        player->play({{"ownsink", tone(1000, 4.0, kRate)}});
        back = processEventsUntil([&] { return mic.level > 0.3 && desktop.level > 0.3; }, 4s);
    }
    EXPECT_TRUE(back) << "levels after the sound server came back: " << mic.level << ", " << desktop.level;
    processEventsFor(1500ms);
    const auto micFile = monitor.stopRecording();
    const auto systemFile = runTask(system.stop(), 15s);
    monitor.stop();
    ASSERT_TRUE(micFile.has_value());
    ASSERT_TRUE(systemFile.has_value());
    for (const QString& file : {*micFile, *systemFile}) {
        const auto samples = AudioDecoder::readAll(file, 16000);
        EXPECT_GT(tonePower(samples, 440, 16000), 0.0) << qPrintable(file);
        const std::size_t lastSeconds = samples.size() - std::min<std::size_t>(samples.size(), 2 * 16000);
        EXPECT_GT(tonePower(samples, 1000, 16000, lastSeconds), 0.0001)
            << qPrintable(file) << " did not record after the sound server came back";
    }
}

// The microphone device goes away during a recording and comes back after
// the quick restarts gave up: the track records again as soon as it is there,
// not after the restart's next pause.
TEST_F(SoundServerRestartTest, TheMicrophoneRecordsAgainAsSoonAsItsDeviceIsBack) {
    auto audio = std::make_shared<platform::PulseAudioSystem>();
    AudioLevelMonitor monitor(audio);
    double level = 0;
    bool capturing = true;
    QString why;
    monitor.onLevel = [&level](double value) { level = value; };
    monitor.onCapturingChange = [&](bool now, const QString& reason) {
        capturing = now;
        why = reason;
    };
    runTask(monitor.start(), 15s);
    monitor.startRecording(temp.file("mic.m4a"), std::chrono::steady_clock::now());
    {
        TonePlayer player;
        player.play({{"ownsink", tone(440, 2.0, kRate)}});
        ASSERT_TRUE(processEventsUntil([&] { return level > 0.3; }, 15s)) << "no level before the device went";
    }
    ASSERT_TRUE(daemon.removeMicrophone());
    ASSERT_TRUE(processEventsUntil([&] { return !capturing; }, 10s)) << "nobody was told that the microphone went";
    EXPECT_EQ(why, QStringLiteral("its device went away"));
    processEventsFor(10s);  // the restart now pauses for seconds between looks
    ASSERT_TRUE(daemon.addMicrophone());
    daemon.pactlCall({"set-default-source", "ownmic"});
    QElapsedTimer sinceBack;
    sinceBack.start();
    EXPECT_TRUE(processEventsUntil([&] { return capturing; }, 15s)) << "the microphone stayed off";
    const double back = double(sinceBack.elapsed()) / 1000.0;
    std::printf("[figures] %s: the microphone records again %.2f s after its device came back\n", serverName, back);
    EXPECT_LT(back, 2.5) << "the microphone waited out its restart pause";
    TonePlayer player;
    player.play({{"ownsink", tone(1000, 3.0, kRate)}});
    EXPECT_TRUE(processEventsUntil([&] { return level > 0.3; }, 10s)) << "no level after the device came back";
    processEventsFor(1s);
    const auto file = monitor.stopRecording();
    monitor.stop();
    ASSERT_TRUE(file.has_value());
    const auto samples = AudioDecoder::readAll(*file, 16000);
    EXPECT_GT(tonePower(samples, 1000, 16000), 0.0001) << "the track did not record after the device came back";
}

}  // namespace
