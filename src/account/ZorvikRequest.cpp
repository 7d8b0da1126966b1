/*
 * Extracts the service's own error text from a reply; a body that is not valid JSON gives nothing.
 */
#include "account/ZorvikRequest.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tz::ZorvikRequest {

std::optional<QString> errorText(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject() && doc.object().value("error").isString()) return doc.object().value("error").toString();
    return std::nullopt;
}

}  // namespace tz::ZorvikRequest
