#pragma once

#include "meetings/UpcomingMeeting.h"

#include <QList>
#include <QUrl>

#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz::meetings {

struct UpcomingMeetingList {
    bool calendarConnected = false;
    bool partialFailure = false;       // the service says the list may be incomplete
    QList<UpcomingMeeting> meetings;   // with a web join link, earliest start first
    bool operator==(const UpcomingMeetingList&) const = default;
};

// The service's list of the signed-in user's coming calendar meetings.
namespace UpcomingMeetingsClient {

inline constexpr const char* kUpcomingURLKey = "zorvikAppUpcomingURL";

// The endpoint: the "zorvikAppUpcomingURL" override, else the base override
// plus "/api/menubar/upcoming", else the built-in function address.
QUrl upcomingURL();
QUrl defaultUpcomingURL();

// Throws ZorvikNotesError: the shared request's failures, invalidResponse for
// a reply of the wrong shape, unexpected(200, error) for "success": false.
QCoro::Task<UpcomingMeetingList> listUpcoming(QString token, int windowMinutes, std::stop_token stop = {});

// Reads a whole reply; nothing when any part has the wrong type.
struct Envelope {
    bool success = false;
    std::optional<bool> calendarConnected;
    std::optional<bool> partialFailure;
    std::optional<QList<UpcomingMeeting>> meetings;
    std::optional<QString> error;
    static std::optional<Envelope> fromJson(const QJsonValue& value);
};

}  // namespace UpcomingMeetingsClient

}  // namespace tz::meetings
