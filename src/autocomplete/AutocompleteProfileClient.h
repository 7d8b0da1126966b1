#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz::AutocompleteProfileClient {

inline constexpr const char* kURLKey = "zorvikAppAutocompleteProfileURL";

// The reply of the writer-profile endpoint.
struct Envelope {
    bool success = false;
    std::optional<QString> profile;
    std::optional<QString> error;
    static std::optional<Envelope> fromJson(const QJsonValue& value);
};

// The built-in endpoint: the cloud function "menubarAutocompleteProfile".
QUrl defaultURL();
// The endpoint to use now: the override key, else the base override + "/api/menubar/autocomplete-profile",
// else the built-in one.
QUrl url();

// The account's writer profile, untrimmed ("" when the service has none).
// Throws ZorvikNotesError (a reply with "success" false: unexpected, status 200).
QCoro::Task<QString> fetch(QString token, std::stop_token stop = {});

}  // namespace tz::AutocompleteProfileClient
