/*
 * Checks timers, sleeps and cancellation on a clock moved by hand and on the system clock, then
 * the order and results of a serial queue. Manual time passes only through advance, so long waits
 * cost nothing and counts are exact. The system clock needs a running event loop and some
 * tolerance.
 */
#include "core/Cancellation.h"
#include "core/Clock.h"
#include "core/SerialQueue.h"

#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <numeric>

using namespace tz;
using namespace std::chrono_literals;
using tz::test::ManualClock;
using tz::test::runTask;
using tz::test::TaskProbe;

// A timer due exactly at the end of an advance still fires: 4 s gives polls at 2 and 4, and 30 s
// in all gives 30 / 2 = 15 polls plus the countdown.
TEST(ManualClock, FiresTimersInDueOrderAndRepeats) {
    ManualClock clock;
    std::vector<QString> fired;
    auto a = clock.singleShot(30s, [&] { fired.push_back("countdown"); });
    auto b = clock.repeating(2s, [&] { fired.push_back("poll"); });
    auto c = clock.singleShot(5s, [&] { fired.push_back("cancelled"); });
    c.cancel();
    clock.advance(4s);
    EXPECT_EQ(fired, (std::vector<QString>{"poll", "poll"}));
    clock.advance(26s);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "poll"), 15);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "countdown"), 1);
    EXPECT_FALSE(a.isActive());
    EXPECT_TRUE(b.isActive());
}

// The handle owns the timer: leaving the inner scope ends it, so the second 3 s add nothing to the
// count.
TEST(ManualClock, DestroyedHandleStopsItsTimer) {
    ManualClock clock;
    int count = 0;
    {
        auto h = clock.repeating(1s, [&] { ++count; });
        clock.advance(3s);
    }
    clock.advance(3s);
    EXPECT_EQ(count, 3);
}

TEST(Clock, SleepOnManualClockAndCancellation) {
    ManualClock clock;
    // The sleep has to be registered by the time the probe is built, because the clock moves
    // before any event is processed.
    TaskProbe<void> sleeper(clock.sleep(600s));
    clock.advance(599s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sleeper.done());
    clock.advance(1s);
    ASSERT_TRUE(sleeper.waitDone());
    EXPECT_FALSE(sleeper.error());

    std::stop_source stop;
    TaskProbe<void> cancelled(clock.sleep(10s, stop.get_token()));
    stop.request_stop();
    ASSERT_TRUE(cancelled.waitDone());
    EXPECT_THROW(std::rethrow_exception(cancelled.error()), CancelledError);
    // A cancelled sleep must also take its timer off the clock.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Clock, SystemClockTimersAndSleep) {
    auto& clock = Clock::system();
    const auto before = clock.monotonicNow();
    runTask(clock.sleep(Seconds(0.03)));
    EXPECT_GE(clock.monotonicNow() - before, 25ms);
    int ticks = 0;
    auto h = clock.repeating(Seconds(0.01), [&] { ++ticks; });
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return ticks >= 3; }));
    h.cancel();
    const int seen = ticks;
    // Five periods of the cancelled timer pass here, enough for a stray tick to show.
    runTask(clock.sleep(Seconds(0.05)));
    EXPECT_EQ(ticks, seen);
}

TEST(SerialQueue, RunsJobsInOrderOnItsNamedThreadAndReturnsResults) {
    SerialQueue queue("team.zorvik.test-queue");
    std::vector<int> order;
    for (int i = 0; i < 20; ++i) queue.post([&order, i] { order.push_back(i); });
    // This job queues behind the 20 posted ones, so its result means they have finished and order
    // can be read without a lock.
    const QString name = runTask(queue.run([] { return QThread::currentThread()->objectName(); }));
    EXPECT_EQ(name, "team.zorvik.test-queue");
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_THROW(runTask(queue.run([]() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
}
