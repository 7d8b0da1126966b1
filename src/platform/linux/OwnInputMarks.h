#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace tz::platform {

// The flag our synthetic input raises around its own key events, so that the
// key watcher does not report them. The input raises it before posting and
// lowers it after the X server has taken the events; lowering goes through
// the watcher (when one runs), which first reads every event the server sent
// it up to then, so none of ours is reported as the user's.
class OwnInputMarks {
public:
    void begin() { ++pending_; }
    void end() {
        std::function<void()> sync;
        {
            std::lock_guard lock(mutex_);
            sync = sync_;
        }
        if (sync) sync();  // the watcher calls finished() once it has caught up
        else finished();
    }
    void finished() { --pending_; }
    bool active() const { return pending_.load() > 0; }

    // The watcher's way to catch up; an empty function when it stops.
    void setSync(std::function<void()> sync) {
        std::lock_guard lock(mutex_);
        sync_ = std::move(sync);
    }

private:
    std::atomic<int> pending_{0};
    std::mutex mutex_;
    std::function<void()> sync_;
};

}  // namespace tz::platform
