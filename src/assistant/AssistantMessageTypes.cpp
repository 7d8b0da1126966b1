/*
 * Turns the parts of an assistant message into JSON, reads images and targets back, and describes
 * the sending application. The readers return nothing unless each member has the right type, but
 * they do not judge content: empty strings pass.
 */
#include "assistant/AssistantMessageTypes.h"

#include "core/Deployment.h"

#include <QLocale>

namespace tz {

QJsonObject AssistantMessageImage::toJson() const {
    return QJsonObject{{"mimeType", mimeType}, {"dataBase64", dataBase64}, {"width", width}, {"height", height}};
}

std::optional<AssistantMessageImage> AssistantMessageImage::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue w = o.value("width");
    const QJsonValue h = o.value("height");
    if (!o.value("mimeType").isString() || !o.value("dataBase64").isString() || !w.isDouble() || !h.isDouble())
        return std::nullopt;
    // toInteger() gives 0 for a number that is not whole, so 640.5 compares as 640.5 against 0 and
    // is refused, while 640.0 passes. Zero and negative sizes are not ruled out here.
    if (w.toDouble() != static_cast<double>(w.toInteger()) || h.toDouble() != static_cast<double>(h.toInteger()))
        return std::nullopt;
    return AssistantMessageImage{o.value("mimeType").toString(), o.value("dataBase64").toString(), w.toInteger(),
                                 h.toInteger()};
}

QJsonObject AssistantMessageAttachment::toJson() const {
    return QJsonObject{{"fileName", fileName}, {"mimeType", mimeType}, {"dataBase64", dataBase64}};
}

QJsonObject AssistantConversationTarget::toJson() const {
    return QJsonObject{{"projectId", projectId}, {"objectId", objectId}, {"objectType", objectType}};
}

std::optional<AssistantConversationTarget> AssistantConversationTarget::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    if (!o.value("projectId").isString() || !o.value("objectId").isString() || !o.value("objectType").isString())
        return std::nullopt;
    return AssistantConversationTarget{o.value("projectId").toString(), o.value("objectId").toString(),
                                       o.value("objectType").toString()};
}

QJsonObject AssistantMessageClientInfo::toJson() const {
    QJsonObject o{{"app", app}, {"version", version}, {"capturedAt", capturedAt}};
    // Left out rather than sent as null when no language is known.
    if (language) o.insert("language", *language);
    return o;
}

AssistantMessageClientInfo AssistantMessageClientInfo::current(Clock& clock) {
    AssistantMessageClientInfo info;
    info.app = QStringLiteral("tavi-macos");
    info.version = applicationVersion();
    // Read once, so date and time belong to the same instant even around midnight. Rebuilding the
    // time from hour, minute and second drops the milliseconds: 14:05:09.730 is sent as 14:05:09,
    // and the UTC spec makes Qt add the "Z".
    const QDateTime now = clock.now().toUTC();
    info.capturedAt = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()),
                                Qt::UTC)
                          .toString(Qt::ISODate);
    info.language = firstLanguageTag(QLocale::system().uiLanguages());
    return info;
}

// Keeps the user's order: "C", "", "de-DE", "en-US" gives "de-DE". If each entry is skipped the
// result is empty, and toJson() then omits the language.
std::optional<QString> AssistantMessageClientInfo::firstLanguageTag(const QStringList& uiLanguages) {
    for (const QString& tag : uiLanguages) {
        if (tag.isEmpty() || tag == QLatin1String("C") || tag == QLatin1String("POSIX")) continue;
        return tag;
    }
    return std::nullopt;
}

}  // namespace tz
