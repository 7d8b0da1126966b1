// Keeping the system-audio capture alive: restarts after stream errors within
// a budget, one restart at a time, none without a recording. The sound server
// is a double of our platform interface.
#include "../FakeAudioSystem.h"

#include "audio/SystemAudioRecorder.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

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

}  // namespace
