/*
 * Turns change notices from the sound server into calls on the start tracker. The notices arrive
 * on another thread and are queued to this object's own, where the tracker reads a fresh snapshot
 * through its predicate. Enabling subscribes before it starts the tracker; disabling and
 * destruction unsubscribe.
 */
#include "meetings/MeetingDetector.h"

#include "platform/MicrophoneUse.h"

#include <QMetaObject>

namespace tz::meetings {

MeetingDetector::MeetingDetector(platform::MicrophoneUse& microphone, Clock& clock, QObject* parent)
    : QObject(parent), microphone_(microphone) {
    tracker_ = std::make_unique<MeetingStartTracker>(
        [this] { return enabled_ && microphone_.snapshot().defaultInputInUse; },
        MeetingStartTracker::timerScheduler(clock));
}

MeetingDetector::~MeetingDetector() {
    detach();
}

void MeetingDetector::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on) {
        attach();
        tracker_->enable();
    } else {
        detach();
        tracker_->disable();
    }
}

void MeetingDetector::attach() {
    if (subscription_) return;
    // Called on the sound server's thread: hop to ours, one hop per burst of changes.
    subscription_ = microphone_.subscribe([this] {
        if (changePending_.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the work, so a change that arrives during it queues another hop
                // instead of getting lost.
                changePending_ = false;
                onServerChange();
            },
            Qt::QueuedConnection);
    });
}

void MeetingDetector::detach() {
    if (!subscription_) return;
    microphone_.unsubscribe(subscription_);  // no listener runs after this returns
    subscription_ = 0;
}

void MeetingDetector::onServerChange() {
    // A hop queued before detach can still arrive afterwards.
    if (!enabled_) return;
    tracker_->handleChange();
}

}  // namespace tz::meetings
