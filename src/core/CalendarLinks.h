#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tz::platform {
class Desktop;
}

namespace tz::CalendarLinks {

// The string as a web address: it parses, its scheme (any case) is http or https
// and it has a host. Nothing otherwise.
std::optional<QUrl> webUrl(const QString& text);

// What "Open in calendar" opens: the meeting's calendar page when it is a web
// address, else its join link when that is one, else nothing.
std::optional<QUrl> eventTarget(const std::optional<QString>& calendarUrl, const QString& joinUrl);

// Opens eventTarget() in the user's browser; false when there was nothing to open.
bool openCalendarEvent(platform::Desktop& desktop, const std::optional<QString>& calendarUrl, const QString& joinUrl);

}  // namespace tz::CalendarLinks
