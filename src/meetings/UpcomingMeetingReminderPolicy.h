#pragma once

#include "meetings/UpcomingMeeting.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tz::meetings {

// Which meeting gets the next calendar reminder, and when; pure rules.
namespace UpcomingMeetingReminderPolicy {

// A meeting still counts for a reminder until this long after its start.
inline constexpr int kGraceAfterStartSeconds = 300;

struct Plan {
    UpcomingMeeting meeting;
    QDateTime fire;
};

// The earliest meeting that was not reminded and is not more than the grace
// past its start; it fires `leadMinutes` before its start, or now when that
// moment has passed.
std::optional<Plan> nextReminder(const QList<UpcomingMeeting>& meetings, const QDateTime& now, int leadMinutes,
                                 const QSet<QString>& alreadyReminded);

// "<id>__<start in whole milliseconds since 1970>".
QString reminderKey(const UpcomingMeeting& meeting);

}  // namespace UpcomingMeetingReminderPolicy

}  // namespace tz::meetings
