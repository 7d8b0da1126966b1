/*
 * Converts the writing service's JSON into typed records, and a textbox context back into JSON.
 * Each fromJson first demands an object, then reads its members through the small helpers above
 * it, which return false on a wrong type. A single false makes the whole record nothing, so a
 * caller never gets a half-filled one. WritingEnvelope sits at the top: it reads its revision and
 * its lists through the fromJson of their own types, so a fault deep inside rejects the envelope
 * as well.
 */
#include "writing/WritingRecords.h"

#include "account/AccountModel.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tz::writing {

namespace {

// A required string member, else nothing.
bool requiredString(const QJsonObject& o, const char* key, QString& out) {
    // A missing key yields an undefined value, so the one type test below covers absent, null and
    // wrongly typed members. An empty string still counts as present.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

// Same contract as requiredString: out is written only on success. Whole numbers pass as doubles,
// but a number in quotes such as "12" is refused.
bool requiredNumber(const QJsonObject& o, const char* key, double& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return false;
    out = v.toDouble();
    return true;
}

bool optionalString(const QJsonObject& o, const char* key, std::optional<QString>& out) {
    return json::optionalMember(o, QLatin1String(key), out);
}

// An optional array whose every item reads; a null or absent key gives nothing.
template <typename T>
bool optionalList(const QJsonObject& o, const char* key, std::optional<QList<T>>& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    // Success with out left untouched, so a missing list stays distinct from an empty array, which
    // sets out to a list with no items.
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isArray()) return false;
    QList<T> items;
    for (const QJsonValue& item : v.toArray()) {
        auto read = T::fromJson(item);
        // One unreadable item fails the list rather than being skipped, so a caller cannot mistake
        // a shortened list for a complete one. Items gather in a local list, and out stays as it
        // was on failure.
        if (!read) return false;
        items.append(std::move(*read));
    }
    out = std::move(items);
    return true;
}

}  // namespace

// The keys must match those in fromJson below, which requires all seven; a key renamed on one side
// only would make a written context unreadable.
OrderedJson WritingTextboxContext::toJson() const {
    return OrderedJson::object({{QStringLiteral("appName"), appName},
                                {QStringLiteral("windowTitle"), windowTitle},
                                {QStringLiteral("label"), label},
                                {QStringLiteral("text"), text},
                                {QStringLiteral("selectedText"), selectedText},
                                {QStringLiteral("selectionLocation"), selectionLocation},
                                {QStringLiteral("selectionLength"), selectionLength}});
}

std::optional<WritingTextboxContext> WritingTextboxContext::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    WritingTextboxContext c;
    // Both integers are fetched before the check but unwrapped only after it, since dereferencing
    // an empty optional is undefined.
    const auto location = json::integer(o, QStringLiteral("selectionLocation"));
    const auto length = json::integer(o, QStringLiteral("selectionLength"));
    if (!requiredString(o, "appName", c.appName) || !requiredString(o, "windowTitle", c.windowTitle) ||
        !requiredString(o, "label", c.label) || !requiredString(o, "text", c.text) ||
        !requiredString(o, "selectedText", c.selectedText) || !location || !length)
        return std::nullopt;
    c.selectionLocation = *location;
    c.selectionLength = *length;
    return c;
}

std::optional<WritingRevision> WritingRevision::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    WritingRevision r;
    if (!requiredString(o, "id", r.id) || !requiredString(o, "instructions", r.instructions) ||
        !requiredString(o, "status", r.status) || !requiredNumber(o, "createdAt", r.createdAt))
        return std::nullopt;
    if (!optionalString(o, "draftText", r.draftText) || !optionalString(o, "projectId", r.projectId) ||
        !optionalString(o, "projectName", r.projectName) || !optionalString(o, "assistantName", r.assistantName) ||
        !optionalString(o, "reasoning", r.reasoning) || !optionalString(o, "error", r.error))
        return std::nullopt;
    const QJsonValue image = o.value(QLatin1String("image"));
    // Absent and null both mean a revision without a picture. Anything else must read as an image
    // record, or the revision is rejected; the picture data itself is not decoded here.
    if (!image.isUndefined() && !image.isNull()) {
        r.image = AssistantMessageImage::fromJson(image);
        if (!r.image) return std::nullopt;
    }
    return r;
}

std::optional<WritingSessionSummary> WritingSessionSummary::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    WritingSessionSummary s;
    if (!requiredString(o, "id", s.id) || !requiredString(o, "title", s.title) ||
        !requiredNumber(o, "updatedAt", s.updatedAt) || !requiredString(o, "status", s.status))
        return std::nullopt;
    if (!optionalString(o, "projectName", s.projectName) || !optionalString(o, "assistantName", s.assistantName))
        return std::nullopt;
    return s;
}

std::optional<WritingEnvelope> WritingEnvelope::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue success = o.value(QLatin1String("success"));
    // toBool() gives false for a value that is not a boolean, so without this test a malformed
    // reply would look like a reported failure. An envelope with success false is still a valid
    // result, with its error text if one was sent.
    if (!success.isBool()) return std::nullopt;
    WritingEnvelope e;
    e.success = success.toBool();
    if (!optionalString(o, "sessionId", e.sessionId) || !optionalString(o, "runId", e.runId) ||
        !optionalString(o, "nextCursor", e.nextCursor) || !optionalString(o, "error", e.error))
        return std::nullopt;
    const QJsonValue revision = o.value(QLatin1String("revision"));
    if (!revision.isUndefined() && !revision.isNull()) {
        e.revision = WritingRevision::fromJson(revision);
        if (!e.revision) return std::nullopt;
    }
    // The item type is deduced from each member. A reply with "sessions": [] and no "revisions"
    // gives an empty session list and no revision list.
    if (!optionalList(o, "sessions", e.sessions) || !optionalList(o, "revisions", e.revisions)) return std::nullopt;
    return e;
}

}  // namespace tz::writing
