#pragma once

#include "core/Clock.h"

#include <functional>

namespace tz::meetings {

// Turns "the microphone is in use" into two events: a meeting started (in use
// for the debounce time while armed) and its audio stopped (free for the
// release time after a reported start). After a start it re-arms only once the
// microphone has been free for the re-arm time. Main thread only.
class MeetingStartTracker final {
public:
    static constexpr double kDebounceSeconds = 3.0;
    static constexpr double kReleaseSeconds = 3.0;
    static constexpr double kRearmSeconds = 10.0;

    using Cancel = std::function<void()>;
    // Runs `action` once after `delay` seconds; the returned closure cancels it.
    using Schedule = std::function<Cancel(std::function<void()> action, double delay)>;

    MeetingStartTracker(std::function<bool()> micInUse, Schedule schedule);
    ~MeetingStartTracker();
    MeetingStartTracker(const MeetingStartTracker&) = delete;
    MeetingStartTracker& operator=(const MeetingStartTracker&) = delete;

    // The default timers: one-shots on `clock`.
    static Schedule timerScheduler(Clock& clock);

    std::function<void()> onMeetingDetected;
    std::function<void()> onMeetingAudioStopped;

    // Judges the microphone now. Does nothing while disabled.
    void handleChange();
    void cancelAll();

    // Switching on arms the tracker unless the microphone is already in use (a
    // call under way when detection starts is not reported); switching off
    // cancels every timer and sends nothing.
    void enable();
    void disable();

    bool enabled() const { return enabled_; }
    bool armed() const { return armed_; }
    bool meetingAudioActive() const { return meetingAudioActive_; }
    bool micInUse() const { return micInUse_ ? micInUse_() : false; }

private:
    void debounceFired();
    void releaseFired();
    void rearmFired();
    Cancel scheduleOnce(void (MeetingStartTracker::*fired)(), double delay);

    std::function<bool()> micInUse_;
    Schedule schedule_;
    bool enabled_ = false;
    bool armed_ = true;
    bool meetingAudioActive_ = false;
    Cancel cancelDebounce_;
    Cancel cancelRearm_;
    Cancel cancelRelease_;
    std::shared_ptr<MeetingStartTracker*> self_;  // lets timer actions find out the tracker is gone
};

}  // namespace tz::meetings
