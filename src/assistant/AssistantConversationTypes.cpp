/*
 * Decodes one page of a conversation from the service's JSON, all or nothing. The snapshot decoder
 * parses the bytes and hands the thread and the messages to their own decoders, which in turn
 * decode attachments and links. A failure at any depth travels up as an empty optional, so one bad
 * attachment rejects the whole page. Addresses are only parsed here; whether the desktop may open
 * one is decided later, when an accessor passes it through UrlGate.
 */
#include "assistant/AssistantConversationTypes.h"

#include "platform/UrlGate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tz {

namespace {

// Optional members: missing or null is absent; another type makes the whole value unreadable.
bool isAbsent(const QJsonObject& o, const char* key) {
    // A missing key reads as Undefined and an explicit null as Null; both have to be tested.
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isUndefined() || v.isNull();
}

// True means the record is still readable, not that a value was found: an absent key returns true
// and leaves `out` as it was. Callers that need to know about presence look at `out`.
bool optionalString(const QJsonObject& o, const char* key, std::optional<QString>& out) {
    if (isAbsent(o, key)) return true;
    out = json::string(o, QLatin1String(key));
    return out.has_value();
}

bool optionalBool(const QJsonObject& o, const char* key, std::optional<bool>& out) {
    if (isAbsent(o, key)) return true;
    out = json::boolean(o, QLatin1String(key));
    return out.has_value();
}

// Text that json::url turns down fails the record just as a wrong type does; a bad optional
// address is not quietly dropped.
bool optionalUrl(const QJsonObject& o, const char* key, std::optional<QUrl>& out) {
    if (isAbsent(o, key)) return true;
    const auto text = json::string(o, QLatin1String(key));
    if (!text) return false;
    out = json::url(*text);
    return out.has_value();
}

// Stops at the first key that is not a string. Targets before it have already been written, so a
// caller must throw its half-filled record away on false.
bool requiredStrings(const QJsonObject& o, std::initializer_list<std::pair<const char*, QString*>> fields) {
    for (const auto& [key, out] : fields) {
        const auto s = json::string(o, QLatin1String(key));
        if (!s) return false;
        *out = *s;
    }
    return true;
}

// Needs a T with a static fromJson that returns an optional. An empty array succeeds, but a
// missing or null value fails because it is no array, so callers with an optional list test
// isAbsent first. Items read before a bad one stay in `out`.
template <typename T>
bool list(const QJsonValue& value, QList<T>& out) {
    if (!value.isArray()) return false;
    for (const QJsonValue& v : value.toArray()) {
        auto item = T::fromJson(v);
        if (!item) return false;
        out.append(*item);
    }
    return true;
}

std::optional<QUrl> webAddress(const QUrl& url) {
    if (!platform::UrlGate::isWebAddress(url)) return std::nullopt;
    return url;
}

}  // namespace

std::optional<AssistantConversationThread> AssistantConversationThread::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    AssistantConversationThread t;
    const bool ok = requiredStrings(o, {{"projectId", &t.projectId},
                                        {"projectName", &t.projectName},
                                        {"assistantId", &t.assistantId},
                                        {"assistantName", &t.assistantName},
                                        {"chatId", &t.chatId},
                                        {"title", &t.title}}) &&
                    optionalUrl(o, "url", t.url) && optionalString(o, "objectType", t.objectType) &&
                    optionalBool(o, "isAssistantThread", t.isAssistantThread) &&
                    optionalBool(o, "assistantReplyEnabled", t.assistantReplyEnabled);
    if (!ok) return std::nullopt;
    return t;
}

std::optional<QUrl> AssistantConversationThread::openableUrl() const {
    return url ? webAddress(*url) : std::nullopt;
}

std::optional<AssistantConversationAttachment> AssistantConversationAttachment::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    AssistantConversationAttachment a;
    // The required address is first read as text with the other strings, then parsed, since
    // requiredStrings can only fill QStrings.
    QString urlText;
    if (!requiredStrings(o, {{"kind", &a.kind}, {"fileName", &a.fileName}, {"mimeType", &a.mimeType}, {"url", &urlText}}))
        return std::nullopt;
    const auto url = json::url(urlText);
    if (!url || !optionalUrl(o, "previewUrl", a.previewUrl)) return std::nullopt;
    a.url = *url;
    return a;
}

// The fully encoded form writes a space in the path as %20, so the identity does not depend on how
// the address would be displayed.
QString AssistantConversationAttachment::identity() const {
    return kind + QLatin1Char('|') + url.toString(QUrl::FullyEncoded) + QLatin1Char('|') + fileName;
}

std::optional<QUrl> AssistantConversationAttachment::openableUrl() const {
    return webAddress(url);
}

// A preview that is present but is no web address does not end the search: the file's own address
// is tried next, under the same check.
std::optional<QUrl> AssistantConversationAttachment::imageUrl() const {
    if (previewUrl)
        if (auto preview = webAddress(*previewUrl)) return preview;
    return webAddress(url);
}

std::optional<AssistantConversationMessage> AssistantConversationMessage::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    AssistantConversationMessage m;
    QString role;
    if (!requiredStrings(o, {{"id", &m.id}, {"role", &role}, {"authorName", &m.authorName}, {"text", &m.text}}))
        return std::nullopt;
    // A role other than these two, such as "system", rejects the message and, through list(), the
    // page that holds it.
    if (role == QLatin1String("user"))
        m.role = Role::User;
    else if (role == QLatin1String("assistant"))
        m.role = Role::Assistant;
    else
        return std::nullopt;
    const auto createdAt = json::number(o, QStringLiteral("createdAt"));
    const auto updatedAt = json::number(o, QStringLiteral("updatedAt"));
    const auto pending = json::boolean(o, QStringLiteral("pending"));
    // Tests whether the optionals hold a value, not the values themselves: a time of 0 or a
    // pending of false is accepted.
    if (!createdAt || !updatedAt || !pending) return std::nullopt;
    m.createdAt = *createdAt;
    m.updatedAt = *updatedAt;
    m.pending = *pending;
    if (!optionalString(o, "richText", m.richText)) return std::nullopt;
    // The attachments key is required even when the message has no files; an empty array stands
    // for none.
    if (!list(o.value(QLatin1String("attachments")), m.attachments)) return std::nullopt;
    // Read into a local list first, so that `m.links` stays empty for an absent key and holds an
    // empty list for "links": []. The two cases remain distinct to callers.
    if (!isAbsent(o, "links")) {
        QList<ZorvikRichTextLink> links;
        if (!list(o.value(QLatin1String("links")), links)) return std::nullopt;
        m.links = links;
    }
    return m;
}

// Checks shape, not meaning: a page with "success": false still decodes, and `hasMore` is not
// compared with `nextBefore`. Judging these is left to the caller.
std::optional<AssistantConversationSnapshot> AssistantConversationSnapshot::fromJson(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    AssistantConversationSnapshot s;
    const auto success = json::boolean(o, QStringLiteral("success"));
    const auto unread = json::integer(o, QStringLiteral("unreadCount"));
    const auto hasMore = json::boolean(o, QStringLiteral("hasMore"));
    if (!success || !unread || !hasMore) return std::nullopt;
    s.success = *success;
    s.unreadCount = *unread;
    s.hasMore = *hasMore;
    if (!isAbsent(o, "thread")) {
        s.thread = AssistantConversationThread::fromJson(o.value(QLatin1String("thread")));
        // An empty optional here can only mean an unreadable thread, because the absent case was
        // ruled out above. The two optional numbers below follow the same pattern.
        if (!s.thread) return std::nullopt;
    }
    if (!list(o.value(QLatin1String("messages")), s.messages)) return std::nullopt;
    if (!isAbsent(o, "clearedUnreadCount")) {
        s.clearedUnreadCount = json::integer(o, QStringLiteral("clearedUnreadCount"));
        if (!s.clearedUnreadCount) return std::nullopt;
    }
    if (!isAbsent(o, "nextBefore")) {
        s.nextBefore = json::number(o, QStringLiteral("nextBefore"));
        if (!s.nextBefore) return std::nullopt;
    }
    return s;
}

}  // namespace tz
