// Microphone use by other apps against the real sound server of scripts/test:
// a parecord child on the virtual microphone, and this process's own capture.
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/PulseMicrophoneUse.h"

#include "support/OtherRecorder.h"
#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <atomic>

using namespace tz::platform;
using tz::test::processEventsUntil;
using namespace std::chrono_literals;

using tz::test::OtherRecorder;

namespace {

bool hasPacat(const MicrophoneUseSnapshot& s) {
    for (const auto& p : s.others)
        if (p.binary == QStringLiteral("pacat") && p.displayName() == QStringLiteral("pacat")) return true;
    return false;
}

TEST(PulseMicrophoneUse, AnotherProcessRecordingIsSeenWithItsPidAndBinaryAndGoneWhenItStops) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    PulseMicrophoneUse use;
    std::atomic<int> events{0};
    const int id = use.subscribe([&] { ++events; });
    ASSERT_TRUE(processEventsUntil([&] { return use.snapshot().reachable; }));
    EXPECT_FALSE(use.snapshot().defaultInputInUse);
    EXPECT_TRUE(use.snapshot().others.isEmpty());

    const int before = events.load();
    auto recorder = std::make_unique<OtherRecorder>();
    ASSERT_TRUE(processEventsUntil([&] { return use.snapshot().defaultInputInUse; }));
    const MicrophoneUseSnapshot running = use.snapshot();
    ASSERT_TRUE(hasPacat(running));
    EXPECT_EQ(running.others.first().pid, recorder->pid());
    EXPECT_GT(events.load(), before) << "the start of the stream was announced";

    recorder->stop();
    ASSERT_TRUE(processEventsUntil([&] { return !use.snapshot().defaultInputInUse; }));
    EXPECT_TRUE(use.snapshot().others.isEmpty());
    use.unsubscribe(id);
}

TEST(PulseMicrophoneUse, OwnCaptureStreamsNeverCount) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    PulseMicrophoneUse use;
    PulseAudioSystem audio;
    AudioCaptureRequest request;
    request.onData = [](const AudioChunk&) {};
    // The app's own microphone monitor and its system-audio capture.
    auto microphone = audio.openCapture(request, std::chrono::seconds(5));
    request.source = AudioCaptureSource::DefaultOutputMonitor;
    auto system = audio.openCapture(request, std::chrono::seconds(5));
    const MicrophoneUseSnapshot own = use.snapshot();
    ASSERT_TRUE(own.reachable);
    EXPECT_FALSE(own.defaultInputInUse);
    EXPECT_TRUE(own.others.isEmpty());

    // Another process on top of our own stream is seen.
    OtherRecorder recorder;
    ASSERT_TRUE(processEventsUntil([&] { return use.snapshot().defaultInputInUse; }));
    EXPECT_EQ(use.snapshot().others.size(), 1);

    // Excluded by process id: treated as our own, the recorder no longer counts.
    use.setOwnPidForTesting(recorder.pid());
    const MicrophoneUseSnapshot excluded = use.snapshot();
    ASSERT_EQ(excluded.others.size(), 1) << "only our real microphone stream; monitors never count";
    EXPECT_EQ(excluded.others.first().pid, QCoreApplication::applicationPid());
    EXPECT_TRUE(excluded.defaultInputInUse) << "our real process's stream now counts as another's";
}

TEST(PulseMicrophoneUse, FollowsTheDefaultInput) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    PulseMicrophoneUse use;
    std::atomic<int> events{0};
    const int id = use.subscribe([&] { ++events; });
    struct RestoreDefault {
        ~RestoreDefault() { tz::test::runProgram("pactl", {"set-default-source", "virtmic"}); }
    } restore;
    // A recorder on the virtual microphone while another input is the default.
    // pactl returns before a session manager has applied the new default: the
    // test waits for the state it looks at.
    ASSERT_TRUE(tz::test::runProgram("pactl", {"set-default-source", "meet.monitor"}));
    OtherRecorder recorder;
    ASSERT_TRUE(processEventsUntil([&] {
        const auto s = use.snapshot();
        return s.others.size() == 1 && !s.defaultInputInUse;
    }, 15s)) << "the recorder is not on the default input";

    const int before = events.load();
    ASSERT_TRUE(tz::test::runProgram("pactl", {"set-default-source", "virtmic"}));
    ASSERT_TRUE(processEventsUntil([&] { return events.load() > before; }, 15s)) << "the new default was announced";
    EXPECT_TRUE(processEventsUntil([&] { return use.snapshot().defaultInputInUse; }, 15s));
    use.unsubscribe(id);
}

TEST(PulseMicrophoneUse, RecordingAMonitorIsNoMicrophoneUse) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    PulseMicrophoneUse use;
    QProcess monitor;
    monitor.start(QStringLiteral("parecord"),
                  {QStringLiteral("--device=meet.monitor"), QStringLiteral("--raw"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    // Give the server time to list the stream, then check it never counted.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(800));
    const MicrophoneUseSnapshot s = use.snapshot();
    EXPECT_FALSE(s.defaultInputInUse);
    EXPECT_TRUE(s.others.isEmpty());
    monitor.terminate();
    monitor.waitForFinished(5000);
}

}  // namespace
