/*
 * Requests the user's upcoming meetings and turns the reply into a sorted list. listUpcoming sends
 * the token and window through the shared client, which is given Envelope as the reply type.
 * Envelope::fromJson is strict: a meeting that cannot be parsed rejects the whole reply, while a
 * date out of range costs only that meeting. What remains is filtered by join link and ordered by
 * start.
 */
#include "meetings/UpcomingMeetingsClient.h"

#include "core/OrderedJson.h"

#include "account/AccountModel.h"
#include "account/ZorvikEndpoint.h"
#include "account/ZorvikNotesClient.h"
#include "account/ZorvikNotesError.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace tz::meetings::UpcomingMeetingsClient {

namespace {
bool hasDateOutOfRange(const QJsonValue& meeting) {
    for (const char* key : {"startsAt", "endsAt"}) {
        const QJsonValue v = meeting.toObject().value(QLatin1String(key));
        // Only numbers are judged here; a missing or wrongly typed date gives false, which leaves
        // the verdict to UpcomingMeeting::fromJson.
        if (v.isDouble() && !dateFromMilliseconds(v.toDouble())) return true;
    }
    return false;
}
}  // namespace

std::optional<Envelope> Envelope::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue success = o.value(QLatin1String("success"));
    if (!success.isBool()) return std::nullopt;
    Envelope e;
    e.success = success.toBool();
    // The empty braces below yield an empty optional, not a default Envelope, so a wrongly typed
    // member rejects the reply.
    if (!json::optionalMember(o, "calendarConnected", e.calendarConnected) ||
        !json::optionalMember(o, "partialFailure", e.partialFailure) || !json::optionalMember(o, "error", e.error))
        return {};
    const QJsonValue meetings = o.value(QLatin1String("meetings"));
    if (meetings.isArray()) {
        QList<UpcomingMeeting> list;
        for (const QJsonValue& m : meetings.toArray()) {
            // A start or end beyond any calendar drops that meeting, not the reply.
            if (hasDateOutOfRange(m)) continue;
            auto meeting = UpcomingMeeting::fromJson(m);
            if (!meeting) return std::nullopt;
            list.append(std::move(*meeting));
        }
        e.meetings = std::move(list);
    } else if (!meetings.isUndefined() && !meetings.isNull()) {
        // A missing or null list stays unset and listUpcoming later counts it as empty; another
        // type, such as a string, rejects the reply.
        return std::nullopt;
    }
    return e;
}

QUrl defaultUpcomingURL() {
    return ZorvikEndpoint::functionUrl(QStringLiteral("menubarUpcoming"));
}

QUrl upcomingURL() {
    return ZorvikEndpoint::resolve(QLatin1String(kUpcomingURLKey), QStringLiteral("/api/menubar/upcoming"),
                                   defaultUpcomingURL());
}

QCoro::Task<UpcomingMeetingList> listUpcoming(QString token, int windowMinutes, std::stop_token stop) {
    OrderedJson body = OrderedJson::object();
    body.insert(QStringLiteral("token"), token);
    body.insert(QStringLiteral("windowMinutes"), windowMinutes);
    const Envelope envelope = co_await ZorvikNotesClient::send<Envelope>(upcomingURL(), std::move(body), stop);
    if (!envelope.success) throw ZorvikNotesError::unexpected(200, envelope.error);
    UpcomingMeetingList result;
    // A flag the reply leaves out counts as false, here and below.
    result.calendarConnected = envelope.calendarConnected.value_or(false);
    result.partialFailure = envelope.partialFailure.value_or(false);
    for (const UpcomingMeeting& m : envelope.meetings.value_or(QList<UpcomingMeeting>{})) {
        if (UpcomingMeeting::webURL(m.joinUrl)) result.meetings.append(m);
    }
    // The sort is stable, so meetings with equal starts keep the reply's order.
    std::stable_sort(result.meetings.begin(), result.meetings.end(),
                     [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.startsAt < b.startsAt; });
    co_return result;
}

}  // namespace tz::meetings::UpcomingMeetingsClient
