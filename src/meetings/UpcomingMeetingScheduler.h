#pragma once

#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "meetings/UpcomingMeeting.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz::platform {
class SystemEvents;
}

namespace tz::meetings {

class MeetingAccount;

// Keeps the user's coming calendar meetings fresh by polling the service and
// gives one reminder per meeting and start time through onMeetingStartingSoon.
// Main thread only.
class UpcomingMeetingScheduler final : public QObject {
    Q_OBJECT

public:
    static constexpr int kWindowMinutes = 180;
    static constexpr double kPollIntervalSeconds = 600;
    static constexpr double kPollAheadOfMeetingSeconds = 300;
    static constexpr double kShortestPollDelaySeconds = 1;
    static constexpr double kShortestReminderDelaySeconds = 0.1;
    static constexpr double kRefusedReminderRetrySeconds = 30;

    struct Options {
        Clock* clock = nullptr;                      // the system clock when absent
        platform::SystemEvents* systemEvents = nullptr;  // wake, unlock and clock changes; none when absent
    };

    UpcomingMeetingScheduler(MeetingAccount& account, Options options, QObject* parent = nullptr);
    ~UpcomingMeetingScheduler() override;

    // Shows a reminder: true when it is on screen, false when it cannot be shown now.
    std::function<bool(const UpcomingMeeting&)> onMeetingStartingSoon;

    // Switching on polls at once; switching off stops both timers and forgets
    // the list, the armed reminder and the last poll. A poll under way when the
    // switch is flipped is not used.
    void setEnabled(bool enabled);
    // The minutes before a start at which to remind; a new value re-plans the reminder.
    void setLeadMinutes(int minutes);
    // Plans the next poll in `seconds` (0 or less: at once).
    void schedulePoll(double seconds);

    bool enabled() const { return enabled_; }
    int leadMinutes() const { return leadMinutes_; }
    QList<UpcomingMeeting> meetings() const { return meetings_; }
    std::optional<bool> calendarConnected() const { return calendarConnected_; }
    std::optional<UpcomingMeeting> pendingReminder() const { return pendingReminder_; }
    bool pollInFlight() const { return pollInFlight_; }

signals:
    void meetingsChanged();
    void calendarConnectedChanged();

private:
    void startPoll();
    QCoro::Task<void> poll(std::stop_token stop);
    void finishDroppedPoll();
    void scheduleNextPoll();
    void scheduleNextReminder();
    void armReminderTimer(double seconds);
    void fireReminder();
    void cancelTimers();
    void setMeetings(QList<UpcomingMeeting> meetings);
    QDateTime now() const;

    MeetingAccount& account_;
    Clock& clock_;
    platform::SystemEvents* systemEvents_;
    int systemEventsSubscription_ = 0;

    QList<UpcomingMeeting> meetings_;
    std::optional<bool> calendarConnected_;
    bool enabled_ = false;
    int leadMinutes_;
    TimerHandle pollTimer_;
    TimerHandle reminderTimer_;
    std::optional<UpcomingMeeting> pendingReminder_;
    std::optional<QDateTime> lastPollAt_;
    bool pollInFlight_ = false;
    quint64 generation_ = 0;  // grows with every switch on or off
    OwnedTasks tasks_{"upcoming-meetings"};  // last: the polls under way
};

}  // namespace tz::meetings
