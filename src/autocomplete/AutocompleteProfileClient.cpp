/*
 * Fetches the account's writer profile: fetch() sends the token to the address from url(), and the
 * reply is read as an Envelope, whose refusal becomes an exception and whose missing profile
 * becomes an empty string.
 */
#include "autocomplete/AutocompleteProfileClient.h"

#include "core/OrderedJson.h"

#include "account/AccountModel.h"
#include "account/ZorvikEndpoint.h"
#include "account/ZorvikNotesClient.h"
#include "account/ZorvikNotesError.h"

#include <QJsonObject>

namespace tz::AutocompleteProfileClient {

std::optional<Envelope> Envelope::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue success = o.value(QLatin1String("success"));
    // Without a real boolean here the reply cannot be judged, so the whole envelope is refused; a
    // number or a string does not count.
    if (!success.isBool()) return std::nullopt;
    Envelope e;
    e.success = success.toBool();
    // A key that is absent or null gives nothing; any other type makes the reply unreadable.
    if (!json::optionalMember(o, "profile", e.profile) || !json::optionalMember(o, "error", e.error)) return std::nullopt;
    return e;
}

QUrl defaultURL() { return ZorvikEndpoint::functionUrl(QStringLiteral("menubarAutocompleteProfile")); }

QUrl url() {
    return ZorvikEndpoint::resolve(QString::fromLatin1(kURLKey), QStringLiteral("/api/menubar/autocomplete-profile"),
                                   defaultURL());
}

QCoro::Task<QString> fetch(QString token, std::stop_token stop) {
    OrderedJson body = OrderedJson::object();
    body.insert(QStringLiteral("token"), token);
    const Envelope reply = co_await ZorvikNotesClient::send<Envelope>(url(), std::move(body), stop);
    // The refusal stands in the body of a reply that was itself readable, hence the fixed status
    // 200 beside the service's own error text.
    if (!reply.success) throw ZorvikNotesError::unexpected(200, reply.error);
    co_return reply.profile.value_or(QString());
}

}  // namespace tz::AutocompleteProfileClient
