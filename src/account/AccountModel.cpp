/*
 * Turns account JSON into checked values and back. The strict readers in the json namespace do the
 * type checks, and each fromJson gives up with nothing at the first required member that is
 * missing or of the wrong type. Failures travel outward: a bad link fails its comment, and a bad
 * comment fails the whole summary. Optional members may be absent or null, and toJson leaves the
 * unset ones out, so what it writes can be read back. No function here keeps state between calls.
 */
#include "account/AccountModel.h"

#include "core/HttpRequest.h"

#include <QJsonArray>

#include <cmath>
#include <limits>
#include <type_traits>

namespace tz {

namespace json {

// A missing key yields an undefined value, which is not a string either, so missing, null and
// wrongly typed members all come back as nothing. An empty string counts as a value.
std::optional<QString> string(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<bool> boolean(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

std::optional<double> number(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

std::optional<qint64> integer(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Up to 2^53, a little over 9.0e15, a double holds every whole number exactly, so under this
    // limit the cast can neither overflow nor land on a rounded neighbour. 3.0 gives 3; 3.5 and
    // 1e16 give nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<qint64>(d);
}

namespace {
// Every type other than bool is read as a string, so a further optional type needs a branch of its
// own here.
template <typename T>
bool readOptional(const QJsonObject& o, const QString& key, std::optional<T>& out) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.isBool()) return false;
        out = v.toBool();
    } else {
        if (!v.isString()) return false;
        out = v.toString();
    }
    return true;
}
}  // namespace

bool optionalMember(const QJsonObject& o, const QString& key, std::optional<QString>& out) {
    return readOptional(o, key, out);
}

bool optionalMember(const QJsonObject& o, const QString& key, std::optional<bool>& out) {
    return readOptional(o, key, out);
}

std::optional<QUrl> url(const QString& text) {
    // StrictMode refuses a malformed address that the default tolerant mode would try to correct.
    const QUrl u(text, QUrl::StrictMode);
    if (text.isEmpty() || !u.isValid()) return std::nullopt;
    return u;
}

std::optional<qint64> truncatedInteger(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // The range is tested before the cast because converting a double that does not fit is
    // undefined behaviour. The lower end is inclusive, since -2^63 is itself a qint64.
    const double t = std::trunc(value);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
    return static_cast<qint64>(t);
}

}  // namespace json

namespace {

bool isAbsent(const QJsonObject& o, const QString& key) {
    return !o.contains(key) || o.value(key).isNull();
}

// Optional members: absent or null is fine; present with another type fails the object.
template <typename T, typename Read>
bool readOptional(const QJsonObject& o, const QString& key, std::optional<T>& out, Read read) {
    if (isAbsent(o, key)) return true;
    // Absence is already ruled out, so an empty result here means the wrong type. `out` is written
    // only on success.
    auto v = read(o, key);
    if (!v) return false;
    out = *v;
    return true;
}

}  // namespace

// Any provider other than ZorvikApp is written as "zorvik-team". These strings are the stored form
// and must stay in step with authProviderFromRawValue.
QString authProviderRawValue(AuthProvider provider) {
    return provider == AuthProvider::ZorvikApp ? QStringLiteral("zorvik-app") : QStringLiteral("zorvik-team");
}

// The match is exact, case included. An unknown name gives nothing, which makes AuthUser::fromJson
// reject the record instead of assuming an edition.
std::optional<AuthProvider> authProviderFromRawValue(const QString& raw) {
    if (raw == QLatin1String("zorvik-app")) return AuthProvider::ZorvikApp;
    if (raw == QLatin1String("zorvik-team")) return AuthProvider::ZorvikTeam;
    return std::nullopt;
}

std::optional<AuthUser> AuthUser::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    auto uid = json::string(o, "uid");
    auto email = json::string(o, "email");
    auto name = json::string(o, "name");
    if (!uid || !email || !name) return std::nullopt;
    // A record with no provider, or a null one, is read as the team edition.
    AuthUser u{*uid, *email, *name, AuthProvider::ZorvikTeam};
    if (!isAbsent(o, "provider")) {
        auto raw = json::string(o, "provider");
        if (!raw) return std::nullopt;
        auto p = authProviderFromRawValue(*raw);
        if (!p) return std::nullopt;
        u.provider = *p;
    }
    return u;
}

QJsonObject AuthUser::toJson() const {
    return QJsonObject{{"uid", uid}, {"email", email}, {"name", name}, {"provider", authProviderRawValue(provider)}};
}

std::optional<ZorvikRichTextLink> ZorvikRichTextLink::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    auto kind = json::string(o, "kind");
    auto title = json::string(o, "title");
    auto urlText = json::string(o, "url");
    if (!kind || !title || !urlText) return std::nullopt;
    auto u = json::url(*urlText);
    if (!u) return std::nullopt;
    return ZorvikRichTextLink{*kind, *title, *u};
}

QJsonObject ZorvikRichTextLink::toJson() const {
    // FullyEncoded writes spaces and non-ASCII characters percent-encoded, so the strict parse in
    // fromJson can read the text back.
    return QJsonObject{{"kind", kind}, {"title", title}, {"url", url.toString(QUrl::FullyEncoded)}};
}

std::optional<ZorvikLastComment> ZorvikLastComment::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    ZorvikLastComment c;
    // strings[i] receives the member named keys[i], so both arrays must keep the same order, and
    // the loop's bound of 7 must match their length.
    QString* strings[] = {&c.projectId,  &c.projectName, &c.objectId, &c.objectType,
                          &c.objectName, &c.authorName,  &c.text};
    const char* keys[] = {"projectId", "projectName", "objectId", "objectType", "objectName", "authorName", "text"};
    for (int i = 0; i < 7; ++i) {
        auto s = json::string(o, keys[i]);
        if (!s) return std::nullopt;
        *strings[i] = *s;
    }
    auto createdAt = json::number(o, "createdAt");
    auto pending = json::boolean(o, "pending");
    auto unread = json::integer(o, "unreadCount");
    auto followed = json::boolean(o, "followed");
    if (!createdAt || !pending || !unread || !followed) return std::nullopt;
    c.createdAt = *createdAt;
    c.pending = *pending;
    c.unreadCount = *unread;
    c.followed = *followed;
    if (!readOptional(o, "richText", c.richText, json::string)) return std::nullopt;
    // Two kinds of bad address are told apart: a wrong type or malformed text fails the whole
    // comment, while a well-formed address that urlFromReply refuses is dropped and the rest of
    // the comment is kept.
    if (!isAbsent(o, "url")) {
        auto text = json::string(o, "url");
        if (!text) return std::nullopt;
        auto u = json::url(*text);
        if (!u) return std::nullopt;
        // Only a web address of the service is kept: it is opened on a click.
        if (http::urlFromReply(*text)) c.url = *u;
    }
    if (!isAbsent(o, "links")) {
        if (!o.value("links").isArray()) return std::nullopt;
        QList<ZorvikRichTextLink> links;
        // The same split holds for each link: of three readable links with one refused address,
        // two are kept. If all are refused, `links` is still set, to an empty list, which differs
        // from an absent member.
        for (const QJsonValue& v : o.value("links").toArray()) {
            auto link = ZorvikRichTextLink::fromJson(v);
            if (!link) return std::nullopt;
            if (http::urlFromReply(link->url.toString(QUrl::FullyEncoded))) links.append(*link);
        }
        c.links = links;
    }
    return c;
}

QJsonObject ZorvikLastComment::toJson() const {
    QJsonObject o{
        {"projectId", projectId},   {"projectName", projectName}, {"objectId", objectId}, {"objectType", objectType},
        {"objectName", objectName}, {"authorName", authorName},   {"text", text},         {"createdAt", createdAt},
        {"pending", pending},       {"unreadCount", unreadCount}, {"followed", followed}};
    if (richText) o.insert("richText", *richText);
    if (url) o.insert("url", url->toString(QUrl::FullyEncoded));
    // An empty list is written as [], so it does not turn into an absent member when read back.
    if (links) {
        QJsonArray array;
        for (const auto& l : *links) array.append(l.toJson());
        o.insert("links", array);
    }
    return o;
}

// The rows stand in order of priority, and the first count above zero wins; counts are not added
// up. With no followed messages, 3 open tasks and 5 followed notifications, the result is 3 in
// blue.
std::optional<ZorvikBadgeDisplay> ZorvikAccountSummary::menuBarDisplay() const {
    const std::pair<qint64, ZorvikBadgeTone> rows[] = {
        {unreadMessages.followed, ZorvikBadgeTone::Red},      {openTasksToday, ZorvikBadgeTone::Blue},
        {unreadNotifications.followed, ZorvikBadgeTone::Red}, {unreadMessages.unfollowed, ZorvikBadgeTone::Gray},
        {unreadNotifications.all, ZorvikBadgeTone::Gray},
    };
    for (const auto& [count, tone] : rows)
        if (count > 0) return ZorvikBadgeDisplay{count, tone};
    return std::nullopt;
}

std::optional<ZorvikAccountSummary> ZorvikAccountSummary::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    ZorvikAccountSummary s;
    auto tasks = json::integer(o, "openTasksToday");
    if (!tasks) return std::nullopt;
    s.openTasksToday = *tasks;
    // Both groups are required: a missing one reads as undefined, which is not an object.
    const QJsonValue messages = o.value("unreadMessages");
    const QJsonValue notifications = o.value("unreadNotifications");
    if (!messages.isObject() || !notifications.isObject()) return std::nullopt;
    auto mf = json::integer(messages.toObject(), "followed");
    auto mu = json::integer(messages.toObject(), "unfollowed");
    auto nf = json::integer(notifications.toObject(), "followed");
    auto na = json::integer(notifications.toObject(), "all");
    if (!mf || !mu || !nf || !na) return std::nullopt;
    // These braces fill the fields by position, so the order must follow the structs: followed
    // then unfollowed, followed then all.
    s.unreadMessages = {*mf, *mu};
    s.unreadNotifications = {*nf, *na};
    if (!isAbsent(o, "lastComment")) {
        auto c = ZorvikLastComment::fromJson(o.value("lastComment"));
        if (!c) return std::nullopt;
        s.lastComment = *c;
    }
    if (!readOptional(o, "calendarConnected", s.calendarConnected, json::boolean)) return std::nullopt;
    return s;
}

QJsonObject ZorvikAccountSummary::toJson() const {
    QJsonObject o{
        {"openTasksToday", openTasksToday},
        {"unreadMessages",
         QJsonObject{{"followed", unreadMessages.followed}, {"unfollowed", unreadMessages.unfollowed}}},
        {"unreadNotifications",
         QJsonObject{{"followed", unreadNotifications.followed}, {"all", unreadNotifications.all}}},
    };
    if (lastComment) o.insert("lastComment", lastComment->toJson());
    if (calendarConnected) o.insert("calendarConnected", *calendarConnected);
    return o;
}

}  // namespace tz
