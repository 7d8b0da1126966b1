#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tz::meetings {

// A meeting of the user's calendar as the service lists it, with the texts
// and links of its reminder.
struct UpcomingMeeting {
    QString id;
    std::optional<QString> recurringKey;
    QString title;
    QDateTime startsAt;  // UTC
    std::optional<QDateTime> endsAt;
    QString joinUrl;
    QString joinProvider;
    std::optional<QString> calendarUrl;
    std::optional<QString> calendarEmail;
    QStringList attendeeEmails;

    bool operator==(const UpcomingMeeting&) const = default;

    // Decodes one meeting of the reply; nothing when a required key is missing
    // or any known key has the wrong type.
    static std::optional<UpcomingMeeting> fromJson(const QJsonValue& value);

    // "Weekly sync starts in 5 min", or "… is starting now" under a minute.
    QString reminderTitle(const QDateTime& now) const;
    // "10:00–10:30 · 3 attendees · Teams" in the locale's short time style.
    QString reminderSubtitle() const;
    QString providerDisplayName() const;

    // The text as a web link (http or https, any letter case, with a host), or
    // nothing. The one test for join and calendar links before they are opened.
    static std::optional<QUrl> webURL(const QString& text);
};

// Milliseconds since 1970 (a JSON number) as a point in time; nothing when it
// lies outside what a date can hold.
std::optional<QDateTime> dateFromMilliseconds(double milliseconds);

}  // namespace tz::meetings
