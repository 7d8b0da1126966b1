/*
 * Picks the next meeting to remind of from a list, the current time and the keys already used, and
 * keeps no state of its own.
 */
#include "meetings/UpcomingMeetingReminderPolicy.h"

#include <algorithm>

namespace tz::meetings::UpcomingMeetingReminderPolicy {

std::optional<Plan> nextReminder(const QList<UpcomingMeeting>& meetings, const QDateTime& now, int leadMinutes,
                                 const QSet<QString>& alreadyReminded) {
    QList<UpcomingMeeting> eligible;
    for (const UpcomingMeeting& m : meetings) {
        if (alreadyReminded.contains(reminderKey(m))) continue;
        // The end of the grace is exclusive: exactly 300 s after its start a meeting no longer
        // counts.
        if (!(now < m.startsAt.addSecs(kGraceAfterStartSeconds))) continue;
        eligible.append(m);
    }
    if (eligible.isEmpty()) return std::nullopt;
    // A stable sort keeps the list's order for meetings with equal starts.
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.startsAt < b.startsAt; });
    const UpcomingMeeting& first = eligible.first();
    // A 10:00 start with 5 minutes' lead fires at 09:55; asked at 09:57, it fires at 09:57.
    QDateTime fire = first.startsAt.addSecs(-static_cast<qint64>(leadMinutes) * 60);
    if (now >= fire) fire = now;
    return Plan{first, fire};
}

QString reminderKey(const UpcomingMeeting& meeting) {
    return meeting.id + QStringLiteral("__") + QString::number(meeting.startsAt.toMSecsSinceEpoch());
}

}  // namespace tz::meetings::UpcomingMeetingReminderPolicy
