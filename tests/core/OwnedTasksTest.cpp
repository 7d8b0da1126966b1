/*
 * Shows that coroutines started through an OwnedTasks member may use their owner's members until
 * they end, and that destroying the owner first cancels them or waits for them. Owner can start
 * work that waits on a clock, a queue, a gate or a timeout and notes its progress in a list of
 * steps, whose order the tests compare. The main thread's event loop carries the resumes, so the
 * tests pump it where they expect one, or where none may come any more. The last test takes
 * ResultGate alone and lets a stop race a result.
 */
#include "core/OwnedTasks.h"

#include "core/ResultGate.h"
#include "core/SerialQueue.h"
#include "core/Timeout.h"

#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QSemaphore>

#include <atomic>
#include <thread>

using namespace tz;
using namespace std::chrono_literals;
using tz::test::ManualClock;
using tz::test::processEventsUntil;
using tz::test::TaskProbe;

namespace {

// A manager with detached work that writes into its own members after every
// wait; ASan reports any write after the manager is gone.
class Owner final {
public:
    explicit Owner(Clock& clock) : clock_(clock) {}
    ~Owner() {
        // Runs in the destructor's body, while every member still exists, so whatever the work
        // notes as it unwinds stands ahead of "destroyed".
        tasks_.shutdown();
        steps_->push_back("destroyed");
    }

    void startSleeps() {
        // The lambda is no coroutine itself: it calls one that keeps its own copy of the
        // arguments, so the captures need not outlive this call. The other start functions with
        // captures do the same.
        tasks_.start("sleeps", [this](std::stop_token stop) { return sleeps(stop); });
    }
    void startQueueJob(QSemaphore* release) {
        tasks_.start("queue job", [this, release](std::stop_token stop) { return queueJob(release, stop); });
    }
    void startGateWait(std::shared_ptr<ResultGate<int>> gate, bool withToken) {
        tasks_.start("gate wait", [this, gate, withToken](std::stop_token stop) {
            // A default token can never be stopped, so without the real one the work ends only
            // when the gate gets its result.
            return gateWait(gate, withToken ? stop : std::stop_token());
        });
    }
    void startTimed() {
        tasks_.start("timed", [this](std::stop_token stop) { return timed(stop); });
    }
    void startFailing() {
        tasks_.start("failing", [](std::stop_token) -> QCoro::Task<void> {
            throw std::runtime_error("the device went away");
            // Never reached, but it makes the lambda a coroutine, so the exception ends up in the
            // task instead of leaving the call.
            co_return;
        });
    }

    // Shared ownership lets a test read the steps after the owner is gone.
    std::shared_ptr<std::vector<std::string>> steps() const { return steps_; }
    OwnedTasks& tasks() { return tasks_; }

private:
    QCoro::Task<void> sleeps(std::stop_token stop) {
        try {
            for (;;) {
                // The only way out of this endless loop is the CancelledError that a stop raises
                // here.
                co_await clock_.sleep(Seconds(1), stop);
                data_.push_back(1);
                steps_->push_back("slept");
            }
        } catch (const CancelledError&) {
            data_.push_back(0);  // the owner's members are still there while it unwinds
            steps_->push_back("cancelled");
            // Thrown on, so that the task ends as cancelled and not as finished.
            throw;
        }
    }

    QCoro::Task<void> queueJob(QSemaphore* release, std::stop_token stop) {
        auto job = [release] {
            // The job has no stop token, so once it blocks here only the semaphore lets it go on.
            release->acquire();
            return 7;
        };
        // There is no catch here: a cancelled wait leaves no step behind, which is why its test
        // expects "destroyed" alone.
        const int value = co_await queue_.run(std::move(job), stop);
        data_.push_back(value);
        steps_->push_back("queue result");
    }

    QCoro::Task<void> gateWait(std::shared_ptr<ResultGate<int>> gate, std::stop_token stop) {
        try {
            const int value = co_await gate->wait(stop);
            data_.push_back(value);
            steps_->push_back("gate value " + std::to_string(value));
        } catch (const CancelledError&) {
            data_.push_back(0);
            steps_->push_back("gate cancelled");
            throw;
        }
    }

    QCoro::Task<void> timed(std::stop_token stop) {
        // Nobody else holds this gate, so the operation can end only through opStop.
        TimedOperation<int> never = [](std::stop_token opStop) -> QCoro::Task<int> {
            auto gate = std::make_shared<ResultGate<int>>();
            co_return co_await gate->wait(opStop);
        };
        try {
            // The test never advances the clock, so the time limit cannot end the wait either.
            data_.push_back(co_await withTimeout<int>(30, std::move(never), stop, clock_));
        } catch (const CancelledError&) {
            data_.push_back(0);
            steps_->push_back("timed cancelled");
            throw;
        }
    }

    Clock& clock_;
    std::vector<int> data_;
    std::shared_ptr<std::vector<std::string>> steps_ = std::make_shared<std::vector<std::string>>();
    // Stands before tasks_ and is therefore destroyed after it, when no task uses the queue any
    // more.
    SerialQueue queue_{QStringLiteral("team.zorvik.test-owner")};
    OwnedTasks tasks_{"test owner"};  // last: its work ends before the other members go
};

using Steps = std::vector<std::string>;

// Collects the warnings logged while it exists.
class LogCapture {
public:
    LogCapture() {
        messages().clear();
        // Only a lambda without captures converts to a handler pointer, hence the static list of
        // messages.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            messages().push_back(text);
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static std::vector<QString>& messages() {
        static std::vector<QString> all;
        return all;
    }

private:
    QtMessageHandler previous_;
};

}  // namespace

TEST(OwnedTasks, DestroyingTheOwnerMidSleepUnwindsTheWorkBeforeTheMembersGo) {
    ManualClock clock;
    auto owner = std::make_unique<Owner>(clock);
    auto steps = owner->steps();
    owner->startSleeps();
    // start() has already run the work up to its first sleep, so this one second makes that sleep
    // due. The loop then goes to sleep again, which leaves one task running.
    clock.advance(1s);
    ASSERT_TRUE(processEventsUntil([&] { return steps->size() == 1; }));
    EXPECT_EQ(owner->tasks().running(), 1);

    owner.reset();
    EXPECT_EQ(*steps, (Steps{"slept", "cancelled", "destroyed"}));
    // The cancelled sleep took its timer along, so moving the clock on wakes nothing.
    EXPECT_EQ(clock.pendingTimers(), 0);
    clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_EQ(steps->size(), 3u);
}

TEST(OwnedTasks, AQueueJobStillRunningWhenTheOwnerGoesHasItsResultDropped) {
    ManualClock clock;
    // Declared before the owner because the worker uses it until the owner's queue is gone.
    QSemaphore release;
    auto owner = std::make_unique<Owner>(clock);
    auto steps = owner->steps();
    owner->startQueueJob(&release);
    // The destructor returns at once although the job still blocks its worker;
    // the queue member then waits for the job, whose result nobody takes.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release.release();
    });
    owner.reset();
    releaser.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(*steps, (Steps{"destroyed"}));
}

TEST(OwnedTasks, AResumeAlreadyQueuedForTheOwnerIsDroppedWhenItGoes) {
    ManualClock clock;
    auto gate = std::make_shared<ResultGate<int>>();
    auto owner = std::make_unique<Owner>(clock);
    auto steps = owner->steps();
    owner->startGateWait(gate, true);
    gate->succeed(5);  // the resume is now queued on the event loop
    owner.reset();     // ... and the owner goes before it runs
    // The gate already held 5, but the stop counts for more, so the step is a cancellation and not
    // a value.
    EXPECT_EQ(*steps, (Steps{"gate cancelled", "destroyed"}));
    // A resume left in the event loop would run in one of these rounds, on a coroutine that no
    // longer exists.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(steps->size(), 2u);
}

TEST(OwnedTasks, WorkWaitingWithoutTheTokenIsWaitedFor) {
    ManualClock clock;
    auto gate = std::make_shared<ResultGate<int>>();
    auto owner = std::make_unique<Owner>(clock);
    auto steps = owner->steps();
    owner->startGateWait(gate, false);
    std::thread late([gate] {
        std::this_thread::sleep_for(30ms);
        gate->succeed(9);
    });
    // Returns only after the other thread has filled the gate and the work has resumed with the
    // value, so that step precedes "destroyed".
    owner.reset();
    late.join();
    EXPECT_EQ(*steps, (Steps{"gate value 9", "destroyed"}));
}

TEST(OwnedTasks, ATimedWaitIsCancelledWithItsOwner) {
    ManualClock clock;
    auto owner = std::make_unique<Owner>(clock);
    auto steps = owner->steps();
    owner->startTimed();
    QCoreApplication::processEvents();  // the timed operation starts
    owner.reset();
    EXPECT_EQ(*steps, (Steps{"timed cancelled", "destroyed"}));
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(OwnedTasks, AnErrorIsLoggedAndNoWorkStartsOnceStopping) {
    ManualClock clock;
    Owner owner(clock);
    {
        LogCapture log;
        owner.startFailing();
        // The work fails before its first wait, so the warning is there without a turn of the
        // event loop.
        ASSERT_EQ(LogCapture::messages().size(), 1u);
        EXPECT_TRUE(LogCapture::messages()[0].contains("failing failed: the device went away"))
            << LogCapture::messages()[0].toStdString();
    }
    EXPECT_EQ(owner.tasks().running(), 0);
    // The owner's destructor calls shutdown() again, so a second call has to be harmless. After
    // the first one, start() turns new work away: nothing runs and no timer is set.
    owner.tasks().shutdown();
    owner.startSleeps();
    EXPECT_EQ(owner.tasks().running(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(ResultGate, StopWinsOverAResultThatWasNotTakenYet) {
    // Already stopped: the wait never suspends.
    std::stop_source stopped;
    stopped.request_stop();
    auto ready = std::make_shared<ResultGate<int>>();
    ready->succeed(1);
    auto wait = [](std::shared_ptr<ResultGate<int>> g, std::stop_token s) -> QCoro::Task<int> {
        co_return co_await g->wait(s);
    };
    TaskProbe<int> atOnce(wait(ready, stopped.get_token()));
    EXPECT_TRUE(atOnce.done());
    EXPECT_THROW(std::rethrow_exception(atOnce.error()), CancelledError);

    // Stopped from another thread while the result's resume is queued: one
    // resume runs, and it throws.
    for (int round = 0; round < 20; ++round) {
        std::stop_source stop;
        auto gate = std::make_shared<ResultGate<int>>();
        TaskProbe<int> probe(wait(gate, stop.get_token()));
        std::thread a([gate] { gate->succeed(2); });
        std::thread b([&stop] { stop.request_stop(); });
        // Both threads are finished before this one turns the event loop, so the stop is in place
        // when the resume runs, whichever thread came first.
        a.join();
        b.join();
        ASSERT_TRUE(probe.waitDone());
        EXPECT_THROW(std::rethrow_exception(probe.error()), CancelledError);
        // Gives a second, unwanted resume the chance to show itself.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
}
