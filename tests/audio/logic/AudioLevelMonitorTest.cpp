// The microphone monitor's start-up: retries, shared start-ups, and stops that
// overtake a start. The sound server is a double of our platform interface.
#include "../FakeAudioSystem.h"

#include "audio/AudioLevelMonitor.h"
#include "audio/CaptureError.h"
#include "core/Cancellation.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

// Drives each retry by hand: the test holds the clock just short of each pause, checks that
// nothing happened, then lets the pause end.
TEST(AudioLevelMonitorTest, NoMicrophoneFailsAfterFourAttempts) {
    auto audio = std::make_shared<FakeAudioSystem>();
    audio->noInput = true;
    ManualClock clock;
    AudioLevelMonitor monitor(audio, clock);
    TaskProbe<void> start(monitor.start());
    // Pauses of 0.3, 0.8 and 1.5 s on the clock between the attempts, and none before the first.
    int attempts = 0;
    for (const double pause : {0.3, 0.8, 1.5}) {
        ++attempts;
        // The attempt count alone is not enough. The clock may move only once the timers are
        // pending, because a pause that began after the advance would end later than this test
        // expects.
        ASSERT_TRUE(processEventsUntil(
            [&] { return audio->inputAttempts.load() == attempts && clock.pendingTimers() >= 2; }, 5s))
            << pause;
        // For the first pause this stops at 0.29 s, and the last 0.01 s below completes it.
        clock.advance(Seconds(pause - 0.01));
        // The condition is never true, so this runs events for the full 20 ms of real time and
        // gives a retry that came too early the chance to show.
        processEventsUntil([] { return false; }, 20ms);
        EXPECT_EQ(audio->inputAttempts.load(), attempts) << "retried before the pause of " << pause << " s ended";
        clock.advance(Seconds(0.01));
        ASSERT_TRUE(processEventsUntil([&] { return audio->inputAttempts.load() == attempts + 1; }, 5s)) << pause;
    }
    ASSERT_TRUE(start.waitDone());
    try {
        std::rethrow_exception(start.error());
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureError::NoUsableMicrophone);
        EXPECT_STREQ(e.what(), "No usable microphone found — check your input device in your desktop's sound settings");
    }
    // Three pauses separate four attempts, and the fourth failure ends the start without another
    // pause.
    EXPECT_EQ(audio->inputAttempts.load(), 4);
    EXPECT_FALSE(monitor.isRunning());
    // The next start is a fresh one.
    audio->noInput = false;
    // Finishes without moving the manual clock, since a first attempt has no pause before it.
    runTask(monitor.start());
    EXPECT_TRUE(monitor.isRunning());
    monitor.stop();
}

TEST(AudioLevelMonitorTest, ConcurrentStartsShareOneStartUp) {
    auto audio = std::make_shared<FakeAudioSystem>();
    // The slow input keeps the first start under way while the second is requested.
    audio->inputDelayMs = 200;
    AudioLevelMonitor monitor(audio);
    // Both callbacks write to one list, so the comparison below also fixes their order: the device
    // is named before the monitor reports that it runs.
    std::vector<std::string> calls;
    monitor.onInputDeviceChange = [&](std::optional<QString> name) {
        calls.push_back("device " + name.value_or("none").toStdString());
    };
    monitor.onRunningChange = [&](bool running) { calls.push_back(running ? "running" : "stopped"); };
    TaskProbe<void> first(monitor.start());
    TaskProbe<void> second(monitor.start());
    ASSERT_TRUE(first.waitDone());
    ASSERT_TRUE(second.waitDone());
    EXPECT_FALSE(first.error());
    EXPECT_FALSE(second.error());
    // Two streams here would mean that the second start opened its own instead of waiting for the
    // first.
    EXPECT_EQ(audio->openStreams.load(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"device Fake", "running"}));
    runTask(monitor.start());  // already running: nothing happens
    EXPECT_EQ(calls.size(), 2u);
    monitor.stop();
    EXPECT_EQ(calls.back(), "stopped");
    EXPECT_THROW(monitor.startRecording("/nonexistent/mic.m4a", std::chrono::steady_clock::now()), CaptureError);
}

TEST(AudioLevelMonitorTest, StopDuringAStartCancelsIt) {
    auto audio = std::make_shared<FakeAudioSystem>();
    // Opening takes 300 ms and the stop comes after about 50 ms, so it lands in the middle of the
    // attempt.
    audio->inputDelayMs = 300;
    AudioLevelMonitor monitor(audio);
    bool runningReported = false;
    // Either value sets the flag: a start that never finished must report neither running nor
    // stopped.
    monitor.onRunningChange = [&](bool) { runningReported = true; };
    TaskProbe<void> start(monitor.start());
    processEventsUntil([] { return false; }, 50ms);
    monitor.stop();
    ASSERT_TRUE(start.waitDone());
    // Must be fatal, because std::rethrow_exception on the next line may not be given a null
    // pointer.
    ASSERT_TRUE(start.error());
    EXPECT_THROW(std::rethrow_exception(start.error()), CancelledError);
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_FALSE(runningReported);
    // The stream the overtaken attempt opened is closed.
    EXPECT_TRUE(processEventsUntil([&] { return audio->openStreams.load() == 0; }, 2s));
}

}  // namespace
