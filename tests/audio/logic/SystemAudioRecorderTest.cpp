// Keeping the system-audio capture alive: restarts after stream errors within
// a budget, one restart at a time, none without a recording. The sound server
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

TEST(SystemAudioRecorderTest, StreamErrorsRestartThreeTimesPerRecording) {
    TempDir temp;
    auto audio = std::make_shared<FakeAudioSystem>();
    SystemAudioRecorder recorder(audio);
    int permissionReports = 0;
    recorder.onPermissionChange = [&](bool granted) { permissionReports += granted ? 1 : 0; };

    runTask(recorder.restartStream(QStringLiteral("watchdog")));  // no recording: nothing happens
    EXPECT_EQ(audio->outputOpens.load(), 0);

    runTask(recorder.start(temp.file("system.m4a"), std::chrono::steady_clock::now()));
    ASSERT_EQ(audio->outputOpens.load(), 1);
    for (int i = 1; i <= 4; ++i) {
        audio->failLatestOutput();
        processEventsUntil([&] { return audio->outputOpens.load() == 1 + std::min(i, 3); }, 2s);
        processEventsUntil([] { return false; }, 50ms);
    }
    EXPECT_EQ(audio->outputOpens.load(), 4) << "the fourth error in one recording restarts nothing";
    EXPECT_EQ(permissionReports, 3);
    EXPECT_TRUE(recorder.isCapturing());
    EXPECT_FALSE(runTask(recorder.stop()).has_value());  // nothing was captured: no file

    // A new recording has its budget back.
    runTask(recorder.start(temp.file("system2.m4a"), std::chrono::steady_clock::now()));
    audio->failLatestOutput();
    EXPECT_TRUE(processEventsUntil([&] { return audio->outputOpens.load() == 6; }, 2s));
    runTask(recorder.stop());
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
