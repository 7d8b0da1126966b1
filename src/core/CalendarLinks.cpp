#include "core/CalendarLinks.h"

#include "platform/Desktop.h"

namespace tz::CalendarLinks {

std::optional<QUrl> webUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<QUrl> eventTarget(const std::optional<QString>& calendarUrl, const QString& joinUrl) {
    if (calendarUrl) {
        if (auto url = webUrl(*calendarUrl)) return url;
    }
    return webUrl(joinUrl);
}

bool openCalendarEvent(platform::Desktop& desktop, const std::optional<QString>& calendarUrl, const QString& joinUrl) {
    const auto target = eventTarget(calendarUrl, joinUrl);
    if (!target) return false;
    return desktop.openUrl(*target);
}

}  // namespace tz::CalendarLinks
