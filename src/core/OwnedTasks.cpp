/*
 * Counts detached coroutines through guards and makes their owner's destruction wait until the
 * count is zero. Guards share the State block, so they can still count down and log independently
 * of the OwnedTasks object. shutdown() requests stop, then runs a nested event loop that the last
 * guard's destructor ends through onIdle.
 */
#include "core/OwnedTasks.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace tz {

TZ_LOGGING_CATEGORY(lcTasks, "tasks")

namespace {
// How long a destroyed owner waits for work that ignored its stop request.
constexpr int kShutdownLimitMs = 10000;
}  // namespace

// The name is kept as a pointer, not copied, so it must outlive every guard as well; a string
// literal does.
OwnedTasks::OwnedTasks(const char* owner) : state_(std::make_shared<State>()) {
    state_->owner = owner;
}

OwnedTasks::~OwnedTasks() {
    shutdown();
}

void OwnedTasks::shutdown() {
    stop_.request_stop();  // cancelled waits on this thread unwind inside this call
    if (state_->running.load() == 0) return;
    qCWarning(lcTasks, "%s: waiting for %d task(s) that did not end when stopped", state_->owner,
              state_->running.load());
    if (!QCoreApplication::instance()) {
        qCCritical(lcTasks, "%s: no event loop to finish its tasks", state_->owner);
        return;
    }
    QEventLoop loop;
    state_->onIdle = [&loop] { loop.quit(); };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [this] {
        // Returning would let the work resume into a destroyed owner.
        qFatal("%s: %d task(s) still running %d ms after their owner was destroyed", state_->owner,
               state_->running.load(), kShutdownLimitMs);
    });
    limit.start(kShutdownLimitMs);
    // The count is read again because quit() has no effect on a loop that is not yet running. User
    // input is held back so that no click reaches an owner in destruction.
    if (state_->running.load() > 0) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The callback refers to the local loop and must not outlive it.
    state_->onIdle = nullptr;
}

OwnedTasks::Guard::Guard(std::shared_ptr<State> state, const char* what) : state_(std::move(state)), what_(what) {
    ++state_->running;
}

// The move leaves the source without state, so its destructor skips the countdown and the task
// stays counted once.
OwnedTasks::Guard::Guard(Guard&& other) noexcept : state_(std::move(other.state_)), what_(other.what_) {}

OwnedTasks::Guard::~Guard() {
    if (!state_) return;
    if (--state_->running == 0 && state_->onIdle) state_->onIdle();
}

void OwnedTasks::Guard::report(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        qCDebug(lcTasks, "%s: %s stopped", state_->owner, what_);
    } catch (const std::exception& e) {
        qCWarning(lcTasks, "%s: %s failed: %s", state_->owner, what_, e.what());
    } catch (...) {
        qCWarning(lcTasks, "%s: %s failed with an unknown error", state_->owner, what_);
    }
}

}  // namespace tz
