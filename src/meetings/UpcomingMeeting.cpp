/*
 * Decodes calendar meetings from JSON and builds the texts of their reminders. Decoding is all or
 * nothing: the helpers treat an absent or null key as empty and report a wrong type through a
 * shared flag, which fromJson checks once after reading the keys. Times are held in UTC and turned
 * into local time only when the subtitle is formatted.
 */
#include "meetings/UpcomingMeeting.h"

#include "core/CalendarLinks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace tz::meetings {

namespace {

// Dates far beyond any calendar are refused rather than overflowing later sums.
constexpr double kMaxAbsMilliseconds = 8.64e15;  // ±273,790 years

// A key that is absent or null reads as nothing; `ok` turns false on a wrong type.
std::optional<QString> optionalString(const QJsonObject& o, const char* key, bool& ok) {
    // `ok` is only ever set to false, never back to true, so one flag can collect the outcome of
    // several reads.
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) {
        ok = false;
        return std::nullopt;
    }
    return v.toString();
}

std::optional<QDateTime> optionalDate(const QJsonObject& o, const char* key, bool& ok) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isDouble()) {
        ok = false;
        return std::nullopt;
    }
    auto date = dateFromMilliseconds(v.toDouble());
    if (!date) ok = false;
    return date;
}

}  // namespace

std::optional<QDateTime> dateFromMilliseconds(double milliseconds) {
    // The range check must come before the cast below, because converting NaN or a double too
    // large for qint64 is undefined behaviour in C++.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > kMaxAbsMilliseconds) return std::nullopt;
    // Whole milliseconds (toward zero) are as fine as any reminder or key needs.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::trunc(milliseconds)), Qt::UTC);
}

std::optional<UpcomingMeeting> UpcomingMeeting::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    bool ok = true;
    UpcomingMeeting m;
    const auto id = optionalString(o, "id", ok);
    m.recurringKey = optionalString(o, "recurringKey", ok);
    const auto title = optionalString(o, "title", ok);
    const auto starts = optionalDate(o, "startsAt", ok);
    m.endsAt = optionalDate(o, "endsAt", ok);
    const auto join = optionalString(o, "joinUrl", ok);
    const auto provider = optionalString(o, "joinProvider", ok);
    m.calendarUrl = optionalString(o, "calendarUrl", ok);
    m.calendarEmail = optionalString(o, "calendarEmail", ok);
    const QJsonValue attendees = o.value(QLatin1String("attendeeEmails"));
    if (attendees.isArray()) {
        for (const QJsonValue& a : attendees.toArray()) {
            // One entry that is not a string rejects the whole meeting, while an absent or null
            // list just leaves the attendees empty.
            if (!a.isString()) return std::nullopt;
            m.attendeeEmails.append(a.toString());
        }
    } else if (!attendees.isUndefined() && !attendees.isNull()) {
        return std::nullopt;
    }
    // Only the id, the start and the join link are required. An empty string counts as present,
    // since only absence is tested.
    if (!ok || !id || !starts || !join) return std::nullopt;
    m.id = *id;
    // The default covers an absent title only; an empty one is kept, and reminderTitle gives it
    // its own wording.
    m.title = title.value_or(QStringLiteral("Meeting"));
    m.startsAt = *starts;
    m.joinUrl = *join;
    m.joinProvider = provider.value_or(QString());
    return m;
}

QString UpcomingMeeting::reminderTitle(const QDateTime& now) const {
    const QString name = title.isEmpty() ? QStringLiteral("Your meeting") : title;
    const double seconds = static_cast<double>(now.msecsTo(startsAt)) / 1000.0;
    // Rounds up, so 250 s left (4.17 min) reads "5 min" and 30 s left reads "1 min". Only zero or
    // a negative rest falls below 1 and gives "is starting now".
    const double minutes = std::ceil(seconds / 60.0);
    if (minutes < 1) return name + QStringLiteral(" is starting now");
    return name + QStringLiteral(" starts in ") + QString::number(static_cast<qint64>(minutes)) +
           QStringLiteral(" min");
}

QString UpcomingMeeting::reminderSubtitle() const {
    const QLocale locale;
    // The short style without seconds (some locales' short format carries them).
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Drops the seconds together with the separator before them, so "HH:mm:ss" becomes "HH:mm"; a
    // format without seconds stays as it is.
    format.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    QString time = locale.toString(startsAt.toLocalTime().time(), format);
    if (endsAt) time += QChar(0x2013) + locale.toString(endsAt->toLocalTime().time(), format);
    QStringList parts{time};
    // A count of one is left out, so the line then holds just the time and the provider.
    if (attendeeEmails.size() > 1) parts << QStringLiteral("%1 attendees").arg(attendeeEmails.size());
    parts << providerDisplayName();
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString UpcomingMeeting::providerDisplayName() const {
    static const QList<QPair<QString, QString>> names{
        {"google_meet", "Google Meet"}, {"zoom", "Zoom"},         {"teams", "Teams"},
        {"webex", "Webex"},             {"whereby", "Whereby"},   {"gotomeeting", "GoToMeeting"},
        {"bluejeans", "BlueJeans"},     {"chime", "Chime"},       {"jitsi", "Jitsi"},
        {"ringcentral", "RingCentral"}, {"slack", "Slack huddle"},
    };
    for (const auto& [code, name] : names) {
        // The match is exact, including letter case; an unlisted or empty code falls through to
        // the general name.
        if (joinProvider == code) return name;
    }
    return QStringLiteral("Online meeting");
}

std::optional<QUrl> UpcomingMeeting::webURL(const QString& text) {
    return CalendarLinks::webUrl(text);
}

}  // namespace tz::meetings
