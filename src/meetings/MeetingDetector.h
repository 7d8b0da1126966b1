#pragma once

#include "core/Clock.h"
#include "meetings/MeetingStartTracker.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace tz::platform {
class MicrophoneUse;
}

namespace tz::meetings {

// Watches whether another app uses the default microphone and feeds the start
// tracker. Follows the sound server's changes (a new default input included)
// while enabled. Main thread only.
class MeetingDetector final : public QObject {
    Q_OBJECT
public:
    MeetingDetector(platform::MicrophoneUse& microphone, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~MeetingDetector() override;

    // Off removes the watch and stops the tracker without an event.
    void setEnabled(bool on);
    bool enabled() const { return enabled_; }

    MeetingStartTracker& tracker() { return *tracker_; }

private:
    void attach();
    void detach();
    void onServerChange();

    platform::MicrophoneUse& microphone_;
    std::unique_ptr<MeetingStartTracker> tracker_;
    bool enabled_ = false;
    int subscription_ = 0;
    std::atomic<bool> changePending_{false};
};

}  // namespace tz::meetings
