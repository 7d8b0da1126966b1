/*
 * Stores small per-note records in the user defaults: dictionaries keyed by notes file name, lists
 * of text and one JSON document. Writers hold recordsMutex, and those that build on an earlier
 * value load it whole through dictionary(), array() or loadMeetingCalendarContexts(), change the
 * copy and store it under the same key. The plain readers use the same helpers without the lock
 * and return copies. Absent records read as empty, so the first write needs no set-up.
 */
#include "core/Settings.h"

#include "core/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QUuid>

#include <algorithm>

// The per-note records are read whole, changed and written whole. Callers use
// them from the main thread; the lock only keeps a stray caller on another
// thread from losing an update.

namespace tz::Settings {
namespace {

UserDefaults& store() {
    return UserDefaults::shared();
}

// Not recursive: the public functions take it, so helpers they call, such as appendBounded(), must
// not lock it again or the thread would block on itself.
QMutex recordsMutex;

QMap<QString, QString> dictionary(const char* key) {
    return store().stringDictionary(key).value_or(QMap<QString, QString>());
}

QStringList array(const char* key) {
    return store().stringArray(key).value_or(QStringList());
}

// Appends a value not yet present and keeps the newest `bound` values.
void appendBounded(const char* key, const QString& value, int bound) {
    QStringList values = array(key);
    // A repeated value causes no write and keeps its old place, so adding it again does not make
    // it newer.
    if (values.contains(value)) return;
    values.append(value);
    // With a bound of 20 and 21 values, end() - 20 is the second element, so exactly the oldest
    // one is erased; a longer stored list shrinks to the bound in one go.
    if (values.size() > bound) values.erase(values.begin(), values.end() - bound);
    store().setStringArray(key, values);
}

// The map sorts by file name and knows nothing of age, so the order list carries it; each name in
// one is meant to be in the other.
struct ContextStore {
    QStringList order;  // oldest first
    QMap<QString, MeetingCalendarContext> contexts;
};

// A missing or null member is a normal "none". A member of another type clears ok, and the
// returned text is then meaningless, so the caller has to test ok. It is never set to true here,
// which lets several calls share one flag.
std::optional<QString> optionalString(const QJsonObject& object, const QString& member, bool& ok) {
    const QJsonValue v = object.value(member);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) ok = false;
    return v.toString();
}

// One item that is not text rejects the whole list; an empty array is valid and gives an empty
// list, not nullopt.
std::optional<QStringList> strings(const QJsonValue& v) {
    if (!v.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString()) return std::nullopt;
        out << item.toString();
    }
    return out;
}

// The stored document, or an empty store when it is absent or unreadable.
ContextStore loadMeetingCalendarContexts() {
    const auto data = store().data(SettingsKey::meetingCalendarContexts);
    if (!data) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    const QJsonObject root = doc.object();
    const auto order = strings(root.value("order"));
    const QJsonValue contexts = root.value("contexts");
    if (!order || !contexts.isObject()) return {};
    ContextStore out;
    out.order = *order;
    const QJsonObject byName = contexts.toObject();
    for (auto it = byName.begin(); it != byName.end(); ++it) {
        // One malformed entry makes the whole store read as empty, so callers never get a partly
        // decoded one.
        if (!it.value().isObject()) return {};
        const QJsonObject o = it.value().toObject();
        bool ok = true;
        MeetingCalendarContext context;
        context.recurringKey = optionalString(o, "recurringKey", ok);
        context.title = optionalString(o, "title", ok);
        const auto emails = strings(o.value("attendeeEmails"));
        if (!ok || !emails) return {};
        context.attendeeEmails = *emails;
        out.contexts.insert(it.key(), context);
    }
    return out;
}

QByteArray encode(const ContextStore& contexts) {
    QJsonObject byName;
    for (auto it = contexts.contexts.begin(); it != contexts.contexts.end(); ++it) {
        QJsonObject o;
        if (it->recurringKey) o.insert("recurringKey", *it->recurringKey);
        if (it->title) o.insert("title", *it->title);
        // Written even when empty, because the loader rejects an entry without this array; the two
        // optional members may be left out.
        o.insert("attendeeEmails", QJsonArray::fromStringList(it->attendeeEmails));
        byName.insert(it.key(), o);
    }
    const QJsonObject root{{"order", QJsonArray::fromStringList(contexts.order)}, {"contexts", byName}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

}  // namespace

void setMeetingExternalId(const QString& externalId, const QString& notesFileName) {
    QMutexLocker guard(&recordsMutex);
    QMap<QString, QString> ids = dictionary(SettingsKey::meetingExternalIds);
    ids.insert(notesFileName, externalId);
    store().setStringDictionary(SettingsKey::meetingExternalIds, ids);
}

QString meetingExternalId(const QString& notesFileName) {
    QMutexLocker guard(&recordsMutex);
    QMap<QString, QString> ids = dictionary(SettingsKey::meetingExternalIds);
    const auto it = ids.constFind(notesFileName);
    if (it != ids.constEnd()) return *it;
    // Search, creation and storing happen under one lock, so two first calls for the same note get
    // the same id. Only the UUID part is put in upper case.
    const QString id = QStringLiteral("tavi-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ids.insert(notesFileName, id);
    store().setStringDictionary(SettingsKey::meetingExternalIds, ids);
    return id;
}

void setZorvikNoteURL(const std::optional<QUrl>& url, const QString& notesFileName) {
    QMutexLocker guard(&recordsMutex);
    QMap<QString, QString> urls = dictionary(SettingsKey::zorvikNoteURLs);
    if (url && url->isValid() && !url->isEmpty())
        urls.insert(notesFileName, url->toString(QUrl::FullyEncoded));
    else
        urls.remove(notesFileName);
    store().setStringDictionary(SettingsKey::zorvikNoteURLs, urls);
}

QMap<QString, QString> zorvikNoteURLs() {
    return dictionary(SettingsKey::zorvikNoteURLs);
}

void setMeetingCalendarContext(const MeetingCalendarContext& context, const QString& notesFileName) {
    QMutexLocker guard(&recordsMutex);
    ContextStore contexts = loadMeetingCalendarContexts();
    // This test must come before the insert below, after which the name would always be found and
    // never enter the order.
    if (!contexts.contexts.contains(notesFileName)) contexts.order.append(notesFileName);
    // When a 41st note arrives, the order has 41 names; the loop below takes off the first and
    // removes its context with it.
    contexts.contexts.insert(notesFileName, context);
    while (contexts.order.size() > kMaxMeetingCalendarContexts) contexts.contexts.remove(contexts.order.takeFirst());
    store().setData(SettingsKey::meetingCalendarContexts, encode(contexts));
}

std::optional<MeetingCalendarContext> meetingCalendarContext(const QString& notesFileName) {
    const ContextStore contexts = loadMeetingCalendarContexts();
    const auto it = contexts.contexts.constFind(notesFileName);
    if (it == contexts.contexts.constEnd()) return std::nullopt;
    return *it;
}

void addCoachedExternalId(const QString& externalId) {
    QMutexLocker guard(&recordsMutex);
    appendBounded(SettingsKey::coachedExternalIds, externalId, kMaxCoachedExternalIds);
}

QStringList coachedExternalIds() {
    return array(SettingsKey::coachedExternalIds);
}

void addRemindedMeetingKey(const QString& key) {
    QMutexLocker guard(&recordsMutex);
    appendBounded(SettingsKey::remindedMeetingKeys, key, kMaxRemindedMeetingKeys);
}

QStringList remindedMeetingKeys() {
    return array(SettingsKey::remindedMeetingKeys);
}

void setDismissedRecentNoteFileNames(const QSet<QString>& names) {
    QMutexLocker guard(&recordsMutex);
    QStringList sorted(names.begin(), names.end());
    // A set has no fixed iteration order; sorting gives equal sets the same stored list.
    std::sort(sorted.begin(), sorted.end());
    store().setStringArray(SettingsKey::dismissedRecentNoteFileNames, sorted);
}

QSet<QString> dismissedRecentNoteFileNames() {
    const QStringList names = array(SettingsKey::dismissedRecentNoteFileNames);
    return QSet<QString>(names.begin(), names.end());
}

}  // namespace tz::Settings
