/*
 * Turns a microphone-in-use flag into start and stop callbacks with three one-shot timers.
 * handleChange reads the flag and starts or cancels timers; when one runs out, its handler empties
 * its own cancel slot, reads the flag again and only then changes state. A filled slot means that
 * timer is pending, so repeated calls with an unchanged flag do not restart a wait.
 */
#include "meetings/MeetingStartTracker.h"

#include <memory>

namespace tz::meetings {

MeetingStartTracker::MeetingStartTracker(std::function<bool()> micInUse, Schedule schedule)
    : micInUse_(std::move(micInUse)), schedule_(std::move(schedule)),
      self_(std::make_shared<MeetingStartTracker*>(this)) {}

MeetingStartTracker::~MeetingStartTracker() {
    *self_ = nullptr;
    cancelAll();
}

MeetingStartTracker::Schedule MeetingStartTracker::timerScheduler(Clock& clock) {
    return [&clock](std::function<void()> action, double delay) -> Cancel {
        auto handle = std::make_shared<TimerHandle>(clock.singleShot(Seconds(delay), std::move(action)));
        return [handle] { handle->cancel(); };
    };
}

MeetingStartTracker::Cancel MeetingStartTracker::scheduleOnce(void (MeetingStartTracker::*fired)(), double delay) {
    std::weak_ptr<MeetingStartTracker*> weak = self_;
    return schedule_(
        [weak, fired] {
            if (auto self = weak.lock(); self && *self) ((*self)->*fired)();
        },
        delay);
}

void MeetingStartTracker::enable() {
    if (enabled_) return;
    enabled_ = true;
    // If the microphone is busy here, a start can be reported only after it has been free for the
    // re-arm time.
    armed_ = !micInUse();
    meetingAudioActive_ = false;
    handleChange();
}

void MeetingStartTracker::disable() {
    if (!enabled_) return;
    enabled_ = false;
    meetingAudioActive_ = false;
    cancelAll();
}

void MeetingStartTracker::handleChange() {
    if (!enabled_) return;
    const bool inUse = micInUse();
    const auto take = [](Cancel& cancel) {
        if (cancel) std::exchange(cancel, nullptr)();
    };
    if (armed_ && inUse) {
        if (!cancelDebounce_) cancelDebounce_ = scheduleOnce(&MeetingStartTracker::debounceFired, kDebounceSeconds);
    } else if (armed_) {
        take(cancelDebounce_);
    } else if (inUse) {
        // Use that resumes early keeps the tracker disarmed: free at 0 s and busy again at 5 s may
        // report the stop at 3 s, but no second start.
        take(cancelRearm_);
        take(cancelRelease_);
    } else {
        if (!cancelRelease_ && meetingAudioActive_)
            cancelRelease_ = scheduleOnce(&MeetingStartTracker::releaseFired, kReleaseSeconds);
        if (!cancelRearm_) cancelRearm_ = scheduleOnce(&MeetingStartTracker::rearmFired, kRearmSeconds);
    }
}

void MeetingStartTracker::cancelAll() {
    for (Cancel* cancel : {&cancelDebounce_, &cancelRearm_, &cancelRelease_}) {
        if (*cancel) std::exchange(*cancel, nullptr)();
    }
}

void MeetingStartTracker::debounceFired() {
    cancelDebounce_ = nullptr;
    if (!enabled_ || !armed_ || !micInUse()) return;
    // State changes before the callback, so a callback that reads or re-enters the tracker sees
    // the meeting as active.
    armed_ = false;
    meetingAudioActive_ = true;
    if (onMeetingDetected) onMeetingDetected();
}

void MeetingStartTracker::releaseFired() {
    cancelRelease_ = nullptr;
    if (!enabled_ || !meetingAudioActive_ || micInUse()) return;
    meetingAudioActive_ = false;
    if (onMeetingAudioStopped) onMeetingAudioStopped();
}

void MeetingStartTracker::rearmFired() {
    cancelRearm_ = nullptr;
    if (!enabled_ || micInUse()) return;
    armed_ = true;
}

}  // namespace tz::meetings
