/*
 * Checks the race between an operation and its time limit, and the ResultGate that lets just one
 * result through. Many tests drive a ManualClock, so limits expire without real waiting, while the
 * event loop still has to turn for a queued start or resumption to happen. Operations receive a
 * stop token, and the two helper coroutines react to it differently: one only notes the request,
 * the other ends with CancelledError. TaskProbe looks at a task's state without blocking, whereas
 * runTask returns its value or throws its error.
 */
#include "core/Timeout.h"

#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>

using namespace tz;
using namespace std::chrono_literals;
using tz::test::finishedTask;
using tz::test::ManualClock;
using tz::test::runTask;
using tz::test::TaskProbe;

namespace {
// An operation that never produces a value and ends only when told to stop.
// Waits for `release`; a stop request sets `stopped`.
QCoro::Task<int> waitForRelease(std::shared_ptr<ResultGate<int>> release, std::shared_ptr<bool> stopped,
                                std::stop_token stop) {
    // The callback only records the request and does not end the wait, so this operation is still
    // suspended after a time-out until the gate gets a value. It lives in the coroutine frame and
    // so stays registered across the suspension.
    std::stop_callback cb(stop, [stopped] { *stopped = true; });
    co_return co_await release->wait();
}

QCoro::Task<int> untilStopped(std::stop_token stop) {
    auto gate = std::make_shared<ResultGate<int>>();
    // If stop was already requested, the callback runs inside this constructor, so the gate has
    // failed before the wait begins.
    std::stop_callback cb(stop, [gate] { gate->fail(std::make_exception_ptr(CancelledError())); });
    co_return co_await gate->wait();
}
}  // namespace

// Only the text is cut to whole seconds. For 120.9 it says 120s, while seconds() still returns
// 120.9.
TEST(TimeoutError, TextTruncatesTheLimitTowardZero) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{2.5, "Timed out after 2s"},
                 {120.9, "Timed out after 120s"},
                 {8, "Timed out after 8s"},
                 {0.4, "Timed out after 0s"},
                 {43200, "Timed out after 43200s"}};
    for (const auto& c : cases) {
        TimeoutError e(c.seconds);
        EXPECT_STREQ(e.what(), c.text) << c.seconds;
        EXPECT_EQ(e.seconds(), c.seconds);
    }
}

TEST(WithTimeout, ReturnsTheOperationsValueAndCancelsTheTimer) {
    ManualClock clock;
    auto task = withTimeout<int>(
        5, [](std::stop_token) -> QCoro::Task<int> { co_return 42; }, {}, clock);
    EXPECT_EQ(runTask(std::move(task)), 42);
    // A timer left behind would fire after the task has finished.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(WithTimeout, TimesOutWithTheLimitAndStopsTheOperation) {
    ManualClock clock;
    auto opStopped = std::make_shared<bool>(false);
    auto release = std::make_shared<ResultGate<int>>();
    TaskProbe<int> probe(withTimeout<int>(
        2.5,
        [release, opStopped](std::stop_token stop) { return waitForRelease(release, opStopped, stop); },
        {}, clock));
    EXPECT_FALSE(probe.done());
    // At 2.4 s the task must still be running, although the message will speak of 2s: the exact
    // limit of 2.5 s counts, not the truncated one.
    clock.advance(2.4s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(probe.done());
    clock.advance(0.1s);
    ASSERT_TRUE(probe.waitDone());
    try {
        std::rethrow_exception(probe.error());
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "Timed out after 2s");
    }
    EXPECT_TRUE(*opStopped);
    // A late result of the loser is dropped without harm.
    release->succeed(1);
    QCoreApplication::processEvents();
}

TEST(WithTimeout, RethrowsTheOperationsErrorBeforeTheTimerFires) {
    ManualClock clock;
    auto task = withTimeout<void>(
        5,
        [](std::stop_token) -> QCoro::Task<void> {
            // The unreachable co_return below makes this lambda a coroutine. Without it the
            // exception would leave the call directly instead of being stored in the returned
            // task.
            throw std::runtime_error("device gone");
            co_return;
        },
        {}, clock);
    try {
        runTask(std::move(task));
        FAIL() << "expected the operation's error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "device gone");
    }
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// A caller cancelled before the operation got its turn on the event loop
// (already on the call, or right after it) gets CancelledError, and the
// operation never runs, not even its first synchronous part.
TEST(WithTimeout, ACallerCancelledBeforeTheOperationStartsNeverRunsIt) {
    for (const bool alreadyCancelled : {true, false}) {
        SCOPED_TRACE(alreadyCancelled ? "cancelled before the call" : "cancelled after the call");
        ManualClock clock;
        std::stop_source caller;
        if (alreadyCancelled) caller.request_stop();
        auto started = std::make_shared<bool>(false);
        TaskProbe<int> probe(withTimeout<int>(
            5,
            [started](std::stop_token stop) {
                *started = true;
                return untilStopped(stop);
            },
            caller.get_token(), clock));
        if (!alreadyCancelled) {
            // The operation's start is queued and the event loop has not turned yet, which leaves
            // room to cancel first.
            EXPECT_FALSE(probe.done());
            caller.request_stop();
        }
        // Checked without waiting: cancelling on the caller's own thread completes the task before
        // the event loop runs again.
        ASSERT_TRUE(probe.done());
        EXPECT_THROW(std::rethrow_exception(probe.error()), CancelledError);
        EXPECT_EQ(clock.pendingTimers(), 0);
        // The start queued on the event loop has had its turn.
        QCoreApplication::processEvents();
        EXPECT_FALSE(*started);
    }
}

// A limit that expires before the operation's turn: the time-out, and no operation.
TEST(WithTimeout, ALimitThatExpiresBeforeTheOperationStartsNeverRunsIt) {
    ManualClock clock;
    auto started = std::make_shared<bool>(false);
    TaskProbe<int> probe(withTimeout<int>(
        1,
        [started](std::stop_token stop) {
            *started = true;
            return untilStopped(stop);
        },
        {}, clock));
    // The clock moves before any events are processed, so the limit expires ahead of the queued
    // start.
    clock.advance(1s);
    ASSERT_TRUE(probe.waitDone());
    EXPECT_THROW(std::rethrow_exception(probe.error()), TimeoutError);
    QCoreApplication::processEvents();
    EXPECT_FALSE(*started);
}

TEST(WithTimeout, CancellationWhileWaitingWins) {
    ManualClock clock;
    std::stop_source caller;
    TaskProbe<int> probe(withTimeout<int>(5, untilStopped, caller.get_token(), clock));
    // Cancel from another thread, as a user action on a worker might.
    std::thread([&] { caller.request_stop(); }).join();
    // The join above guarantees that the stop request was made. The task may still need the event
    // loop to finish, hence waitDone instead of done.
    ASSERT_TRUE(probe.waitDone());
    EXPECT_THROW(std::rethrow_exception(probe.error()), CancelledError);
}

TEST(WithTimeout, AnOperationThatBlocksPastTheLimitTimesOut) {
    // The operation works synchronously for 400 ms under a 0.1 s limit: the
    // caller is suspended with the timer in place before it starts, and its late
    // value loses to the time-out.
    auto finished = std::make_shared<bool>(false);
    // No clock is passed, so this runs in real time, and 400 ms leaves a wide margin over the 100
    // ms limit.
    auto task = withTimeout<int>(0.1, [finished](std::stop_token) {
        std::this_thread::sleep_for(400ms);
        *finished = true;
        return finishedTask(1);
    });
    TaskProbe<int> probe(std::move(task));
    EXPECT_FALSE(*finished);  // not run on the caller's stack
    ASSERT_TRUE(probe.waitDone());
    // A stop request cannot interrupt sleep_for, so the operation runs to its end even though its
    // value is not used.
    EXPECT_TRUE(*finished);
    EXPECT_THROW(std::rethrow_exception(probe.error()), TimeoutError);
}

TEST(WithTimeout, RealTimerExpiresOnTheSystemClock) {
    auto task = withTimeout<int>(0.05, untilStopped);
    EXPECT_THROW(runTask(std::move(task)), TimeoutError);
}

// The first result is kept until someone waits for it. A second one is refused, which succeed
// reports by returning false.
TEST(ResultGate, ResultBeforeRegistrationResumesAtOnce) {
    auto gate = std::make_shared<ResultGate<QString>>();
    EXPECT_TRUE(gate->succeed("early"));
    EXPECT_FALSE(gate->succeed("late"));
    auto waiter = [](std::shared_ptr<ResultGate<QString>> g) -> QCoro::Task<QString> { co_return co_await g->wait(); };
    EXPECT_EQ(runTask(waiter(gate)), "early");
}

// Threads 1 and 3 offer a value, threads 0 and 2 an error, and whichever arrives first wins. Fifty
// rounds give the threads many chances to meet in a different order.
TEST(ResultGate, RacersOnManyThreadsDeliverExactlyOneResult) {
    for (int round = 0; round < 50; ++round) {
        auto gate = std::make_shared<ResultGate<int>>();
        auto waiter = [](std::shared_ptr<ResultGate<int>> g) -> QCoro::Task<int> { co_return co_await g->wait(); };
        TaskProbe<int> probe(waiter(gate));
        std::atomic<int> winners{0};
        std::vector<std::thread> racers;
        for (int i = 0; i < 4; ++i)
            racers.emplace_back([&, i] {
                const bool won = (i % 2) ? gate->succeed(i) : gate->fail(std::make_exception_ptr(TimeoutError(1)));
                if (won) ++winners;
            });
        // The threads use this round's local variables by reference, so they must end before the
        // count is read or the round is left.
        for (auto& t : racers) t.join();
        ASSERT_TRUE(probe.waitDone());
        EXPECT_EQ(winners.load(), 1);
    }
}

TEST(ResultGate, ResumesTheWaiterOnItsOwnThread) {
    auto gate = std::make_shared<ResultGate<int>>();
    auto waiterThread = std::make_shared<QThread*>(nullptr);
    auto waiter = [](std::shared_ptr<ResultGate<int>> g, std::shared_ptr<QThread*> resumedOn) -> QCoro::Task<int> {
        // The thread is noted after the wait, since that is the point where a wrong resumption
        // would continue on the delivering thread.
        const int v = co_await g->wait();
        *resumedOn = QThread::currentThread();
        co_return v;
    };
    TaskProbe<int> probe(waiter(gate, waiterThread));
    // The result comes from a thread that has already ended when the test waits, so the resumption
    // must go through the waiter's own event loop.
    std::thread([gate] { gate->succeed(7); }).join();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_EQ(probe.value(), 7);
    EXPECT_EQ(*waiterThread, QThread::currentThread());
}

// A void operation returns nothing, so it leaves its result in a box that it shares with the
// caller. The caller reads it only after the task has finished.
TEST(UncheckedResultBox, CarriesAValueOutOfAVoidOperation) {
    ManualClock clock;
    auto box = std::make_shared<UncheckedResultBox<QString>>();
    runTask(withTimeout<void>(
        6,
        [box](std::stop_token) {
            box->value = "frozen screen";
            return finishedTask();
        },
        {}, clock));
    // This must stop the test on failure, because dereferencing an empty optional below is
    // undefined.
    ASSERT_TRUE(box->value.has_value());
    EXPECT_EQ(*box->value, "frozen screen");
}
