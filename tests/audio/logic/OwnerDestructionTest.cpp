// Each capture manager destroyed in the middle of its operations: nothing of
// it may run afterwards (AddressSanitizer reports any use of the freed object),
// and whoever awaited the operation gets an error instead of a hang.
#include "../FakeAudioSystem.h"

#include "audio/AudioLevelMonitor.h"
#include "audio/MeetingRecorder.h"
#include "audio/SystemAudioRecorder.h"
#include "core/TempRoot.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

// Lets everything that was queued run: late resumes, queue results, timers.
void settle() {
    // The condition is never true, so events run for the full 400 ms. That is longer than the 300
    // ms delays used below, so a stream still opening when its owner goes finishes opening within
    // this time.
    processEventsUntil([] { return false; }, 400ms);
}

// Waits for the end first, because a missing error means success only once the operation is done.
template <typename T>
void expectEndedWithError(TaskProbe<T>& probe) {
    ASSERT_TRUE(probe.waitDone(5s)) << "the awaited operation never ended";
    EXPECT_TRUE(probe.error()) << "the operation of a destroyed manager reported success";
}

TEST(OwnerDestructionTest, MicrophoneMonitorGoneDuringAStartAttempt) {
    auto audio = std::make_shared<FakeAudioSystem>();
    audio->inputDelayMs = 300;
    auto monitor = std::make_unique<AudioLevelMonitor>(audio);
    TaskProbe<void> start(monitor->start());
    // The attempt has begun but takes 300 ms, so the monitor is destroyed while its stream is
    // still opening.
    ASSERT_TRUE(processEventsUntil([&] { return audio->inputAttempts.load() == 1; }, 5s));
    monitor.reset();
    expectEndedWithError(start);
    settle();
    // A stream that opens after its owner is gone has to be closed again, or it would still be
    // counted here.
    EXPECT_EQ(audio->openStreams.load(), 0);
}

TEST(OwnerDestructionTest, MicrophoneMonitorGoneWhileWaitingToRetry) {
    auto audio = std::make_shared<FakeAudioSystem>();
    audio->noInput = true;
    ManualClock clock;
    auto monitor = std::make_unique<AudioLevelMonitor>(audio, clock);
    TaskProbe<void> start(monitor->start());
    // The first attempt failed; the start-up sleeps 0.3 s on the clock before the next.
    ASSERT_TRUE(processEventsUntil([&] { return audio->inputAttempts.load() == 1 && clock.pendingTimers() >= 2; }, 5s));
    monitor.reset();
    expectEndedWithError(start);
    // Far beyond the 0.3 s sleep: a retry that outlived the monitor would wake up now and raise
    // the attempts to 2.
    clock.advance(Seconds(10));
    settle();
    EXPECT_EQ(audio->inputAttempts.load(), 1);
}

TEST(OwnerDestructionTest, MicrophoneMonitorGoneDuringARestart) {
    auto audio = std::make_shared<FakeAudioSystem>();
    auto monitor = std::make_unique<AudioLevelMonitor>(audio);
    runTask(monitor->start());
    audio->inputDelayMs = 300;
    audio->failLatestInput();  // the device went away: the monitor restarts capture
    // The first attempt was the normal start, so the second one is the restart. Nobody awaits a
    // restart, which is why this test has no probe and looks only at the streams.
    ASSERT_TRUE(processEventsUntil([&] { return audio->inputAttempts.load() == 2; }, 5s));
    monitor.reset();
    settle();
    EXPECT_EQ(audio->openStreams.load(), 0);
}

struct SystemAudioFixture : ::testing::Test {
    TempDir temp;
    std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
    // Members are destroyed in reverse order, so the recorder goes before the clock it was given.
    ManualClock clock;
    std::unique_ptr<SystemAudioRecorder> recorder = std::make_unique<SystemAudioRecorder>(audio, clock);
    QString file = temp.file("system.m4a");
};

TEST_F(SystemAudioFixture, GoneWhileItsStreamOpens) {
    audio->outputDelayMs = 300;
    TaskProbe<void> start(recorder->start(file, std::chrono::steady_clock::now()));
    ASSERT_TRUE(processEventsUntil([&] { return audio->outputAttempts.load() == 1; }, 5s));
    recorder.reset();
    expectEndedWithError(start);
    settle();
    EXPECT_EQ(audio->openStreams.load(), 0);
}

TEST_F(SystemAudioFixture, GoneWhileARestartWaitsToRetry) {
    // The first retry comes without a wait and the second after 1 s, which gives the test a sleep
    // to interrupt.
    recorder->restartBackoffSec = {0, 1, 3};
    runTask(recorder->start(file, std::chrono::steady_clock::now()));
    audio->noOutput = true;
    audio->failLatestOutput();
    // The first try failed at once; the restart now sleeps 1 s on the clock.
    ASSERT_TRUE(processEventsUntil([&] { return audio->outputAttempts.load() == 2; }, 5s));
    // The attempt is counted before its failure has been handled; these 100 ms let the restart get
    // as far as its sleep.
    processEventsUntil([] { return false; }, 100ms);
    recorder.reset();
    clock.advance(Seconds(10));
    settle();
    // The opening at the start and the immediate retry make two; a third would come from a restart
    // still running without its recorder.
    EXPECT_EQ(audio->outputAttempts.load(), 2);
    EXPECT_EQ(audio->openStreams.load(), 0);
}

TEST_F(SystemAudioFixture, GoneWhileStopping) {
    runTask(recorder->start(file, std::chrono::steady_clock::now()));
    TaskProbe<std::optional<QString>> stop(recorder->stop());
    recorder.reset();
    // Only the end of the stop is required here: it may report a result or an error, but it must
    // not hang.
    ASSERT_TRUE(stop.waitDone(5s));
    settle();
    EXPECT_EQ(audio->openStreams.load(), 0);
}

struct MeetingRecorderFixture : ::testing::Test {
    TempDir temp;
    std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
    AudioLevelMonitor monitor{audio};
    std::unique_ptr<MeetingRecorder> recorder = std::make_unique<MeetingRecorder>(audio, nullptr);
    // The temporary root is redirected before any test starts a recording, so the work folders
    // land in the test's own folder.
    void SetUp() override {
        TempRoot::setOverrideForTesting(temp.file("root"));
        runTask(monitor.start());
    }
    void TearDown() override {
        monitor.stop();
        // The folder is deleted together with the fixture, so the override must not outlast the
        // test.
        TempRoot::setOverrideForTesting({});
    }
};

TEST_F(MeetingRecorderFixture, GoneWhileStarting) {
    audio->outputDelayMs = 300;
    TaskProbe<MeetingRecorder::StartResult> start(recorder->start(&monitor));
    ASSERT_TRUE(processEventsUntil([&] { return audio->outputAttempts.load() == 1; }, 5s));
    // The monitor belongs to the fixture and keeps its microphone open, so this test does not
    // expect the number of open streams to fall to zero.
    recorder.reset();
    expectEndedWithError(start);
    settle();
}

TEST_F(MeetingRecorderFixture, GoneWhileStoppingKeepsTheWorkFolder) {
    runTask(recorder->start(&monitor));
    // The path is copied now because the recorder can no longer be asked after the reset.
    const QString dir = *recorder->workDir();
    TaskProbe<MeetingRecorder::Result> stop(recorder->stop(&monitor));
    recorder.reset();
    expectEndedWithError(stop);
    settle();
    EXPECT_TRUE(QDir(dir).exists()) << "a recording cut short is left for the recovery";
}

}  // namespace
