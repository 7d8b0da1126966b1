// Keeping the system-audio capture alive: restarts after stream errors (quick
// ones within a budget, then after pauses), one restart at a time, none without
// a recording. The sound server
// is a double of our platform interface.
#include "../FakeAudioSystem.h"

#include "audio/SystemAudioRecorder.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

// A stream that keeps dying is reopened at once three times, then after a
// pause, for as long as the recording runs: the recording never gives up on
// the meeting audio.
TEST(SystemAudioRecorderTest, AStreamThatKeepsDyingIsReopenedAfterPausesAndNeverGivenUp) {
    TempDir temp;
    auto audio = std::make_shared<FakeAudioSystem>();
    ManualClock clock;
    SystemAudioRecorder recorder(audio, clock);
    int permissionReports = 0;
    recorder.onPermissionChange = [&](bool granted) { permissionReports += granted ? 1 : 0; };

    runTask(recorder.restartStream(QStringLiteral("watchdog")));  // no recording: nothing happens
    EXPECT_EQ(audio->outputOpens.load(), 0);

    runTask(recorder.start(temp.file("system.m4a"), std::chrono::steady_clock::now()));
    ASSERT_EQ(audio->outputOpens.load(), 1);
    for (int i = 1; i <= 3; ++i) {
        audio->failLatestOutput();
        ASSERT_TRUE(processEventsUntil([&] { return audio->outputOpens.load() == 1 + i; }, 5s)) << i;
    }
    for (int i = 0; i < 3; ++i) {
        const int opens = audio->outputOpens.load();
        audio->failLatestOutput();
        EXPECT_FALSE(processEventsUntil([&] { return audio->outputOpens.load() > opens; }, 300ms))
            << "a stream that keeps dying is reopened in a tight loop";
        for (int step = 0; step < 20 && audio->outputOpens.load() == opens; ++step) {
            clock.advance(Seconds(1));
            processEventsUntil([&] { return audio->outputOpens.load() > opens; }, 200ms);
        }
        EXPECT_EQ(audio->outputOpens.load(), opens + 1) << "the meeting audio was given up";
    }
    // The last reopen is counted when the stream is asked for; it is taken a moment later.
    EXPECT_TRUE(processEventsUntil([&] { return permissionReports == 6 && recorder.isCapturing(); }, 10s))
        << "reports " << permissionReports;
    EXPECT_FALSE(runTask(recorder.stop()).has_value());  // nothing was captured: no file
}

TEST(SystemAudioRecorderTest, ARestartRequestedDuringARestartIsSkipped) {
    TempDir temp;
    auto audio = std::make_shared<FakeAudioSystem>();
    SystemAudioRecorder recorder(audio);
    runTask(recorder.start(temp.file("system.m4a"), std::chrono::steady_clock::now()));
    audio->outputDelayMs = 300;
    TaskProbe<void> first(recorder.restartStream(QStringLiteral("watchdog: inaudible during live meeting")));
    TaskProbe<void> second(recorder.restartStream(QStringLiteral("default output device changed")));
    EXPECT_TRUE(second.done());  // skipped at once
    ASSERT_TRUE(first.waitDone());
    EXPECT_EQ(audio->outputOpens.load(), 2);
    EXPECT_TRUE(recorder.isCapturing());
    runTask(recorder.stop());
    EXPECT_FALSE(recorder.isCapturing());
}

// A sound server that does not stop the stream in time never holds up the
// stop (nor the main thread): after 5 s on the clock the stream is given up.
TEST(SystemAudioRecorderTest, AStreamThatDoesNotStopIsGivenUpAfterFiveSeconds) {
    TempDir temp;
    auto audio = std::make_shared<FakeAudioSystem>();
    ManualClock clock;
    SystemAudioRecorder recorder(audio, clock);
    runTask(recorder.start(temp.file("system.m4a"), std::chrono::steady_clock::now()));
    audio->stopDelayMs = 1000;
    QElapsedTimer elapsed;
    elapsed.start();
    TaskProbe<std::optional<QString>> stop(recorder.stop());
    EXPECT_LT(elapsed.elapsed(), 200) << "stop() waited on the sound server on the main thread";
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0; }, 2s));
    clock.advance(Seconds(4.9));
    processEventsUntil([] { return false; }, 50ms);
    EXPECT_FALSE(stop.done()) << "gave up before the limit";
    clock.advance(Seconds(0.1));
    ASSERT_TRUE(stop.waitDone(1s));
    EXPECT_LT(elapsed.elapsed(), 900) << "the stop waited for the stream after its limit";
    EXPECT_FALSE(stop.error());
    EXPECT_FALSE(recorder.isCapturing());
}

}  // namespace
