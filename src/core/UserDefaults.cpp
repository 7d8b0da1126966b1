/*
 * Keeps settings as a JSON object in memory and merges it with a file that may also be edited by
 * hand. A read locks the mutex, reloads if the file's stamp changed, and answers from memory; the
 * typed readers all go through value(). A change alters memory, records what is pending and queues
 * one flush, which merges again and replaces the file. The mutex is not recursive, so the helpers
 * named Locked and scheduleWrite() expect it to be held already. A file that cannot be parsed at
 * start takes a separate path that moves it aside and recovers values.
 */
#include "core/UserDefaults.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

TZ_LOGGING_CATEGORY(lcSettings, "settings")

namespace tz {
namespace {

const QString kDateTag = QStringLiteral("$date");
const QString kDataTag = QStringLiteral("$data");

bool isTagged(const QJsonValue& v, const QString& tag) {
    if (!v.isObject()) return false;
    const QJsonObject o = v.toObject();
    // The size check keeps an ordinary object that merely has such a key among others from being
    // read as a date or data.
    return o.size() == 1 && o.contains(tag) && o.value(tag).isString();
}

// Replacing the pointer in this slot destroys the previous store, which flushes it and ends the
// life of references that shared() gave out.
std::unique_ptr<UserDefaults>& sharedSlot() {
    static std::unique_ptr<UserDefaults> slot;
    return slot;
}

std::optional<qint64> integral(double d) {
    // Doubles hold every whole number exactly only up to 2^53 = 9007199254740992, the bound used
    // here. 5.0 gives 5; 5.5, NaN and 2^54 give nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.007199254740992e15) return std::nullopt;
    return static_cast<qint64>(d);
}

// The file's values, or nothing when it cannot be read or parsed.
std::optional<QJsonObject> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSettings) << "settings file cannot be read";
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// The entries of a damaged settings object that are still whole: every
// top-level `"key": value` that parses on its own. Nothing from a file that is
// no object at all.
QJsonObject salvageEntries(const QByteArray& bytes) {
    // One pass tracks depth and string state, so that only commas at depth 1 split entries. In
    // {"a":1,"b":tru,"c":[1,2]} it tries three pieces: "a" and "c" parse, "b" does not and is
    // dropped, and the comma inside the array sits at depth 2.
    QJsonObject kept;
    // Braces around a piece make it a document of its own, so one bad entry cannot spoil its
    // neighbours. A repeated key keeps its last whole value, since insert() replaces.
    const auto take = [&](qsizetype from, qsizetype to) {
        const QByteArray entry = bytes.mid(from, to - from).trimmed();
        if (entry.isEmpty()) return;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson("{" + entry + "}", &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
        const QJsonObject one = doc.object();
        for (auto it = one.begin(); it != one.end(); ++it) kept.insert(it.key(), it.value());
    };
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype entryStart = -1;  // inside the top-level object: where the current entry began
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Brackets and commas inside a string are text; without this state a value such as "a,b"
        // would be cut in two.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // An outer array raises the depth but leaves entryStart at -1, so nothing is taken
            // from it.
            if (depth == 0 && c == '{') entryStart = i + 1;
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 1 && entryStart >= 0) {
                take(entryStart, i);
                entryStart = -1;
            }
            depth = std::max(0, depth - 1);
        } else if (c == ',' && depth == 1 && entryStart >= 0) {
            take(entryStart, i);
            entryStart = i + 1;
        }
    }
    if (depth == 1 && entryStart >= 0) take(entryStart, bytes.size());  // cut short: its last entry, if whole
    return kept;
}

// Keeps an unparsable file for the user instead of overwriting it; returns
// where it went, or an empty path when it could not be moved.
QString moveAside(const QString& path) {
    // The time down to the millisecond keeps the names apart, and QFile::rename() refuses to
    // replace an existing file, so an earlier copy is not lost.
    const QString aside = path + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss-zzz");
    if (QFile::rename(path, aside)) {
        qCWarning(lcSettings).noquote() << "settings file could not be parsed; moved aside to" << aside;
        return aside;
    }
    qCWarning(lcSettings) << "settings file could not be parsed nor moved aside";
    return {};
}

// Writes `values` to `path` atomically, readable by this user only.
bool writeJson(const QString& path, const QJsonObject& values, QString* error = nullptr) {
    // QSaveFile writes to a temporary file that commit() renames over the target, so a failure
    // midway leaves the old file whole. A failed write() also makes commit() return false, which
    // is why its result is not tested separately.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(values).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

UserDefaults::UserDefaults(QString filePath) : path_(std::move(filePath)) {
    QMutexLocker guard(&mutex_);
    // The stamp is taken before the read, so an edit that lands between the two shows as a change
    // at the next look instead of being missed.
    known_ = stamp();
    if (!known_.exists) return;
    const std::optional<QJsonObject> loaded = readFile(path_);
    if (loaded) {
        values_ = *loaded;
        return;
    }
    QByteArray damaged;
    // The bytes have to be read before moveAside() takes the file from this path. At most 16 MiB
    // are kept for salvaging, and anything but a regular file gives none.
    if (QFileInfo(path_).isFile()) {
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly)) damaged = file.read(16 * 1024 * 1024);
    }
    Unreadable unreadable{moveAside(path_), false};
    // After a successful move this records that the path is empty, so the refresh inside
    // writeLocked() sees no outside change.
    known_ = stamp();
    // The last good write's values come back, and are written back at once, so
    // that the next launch reads them from the file again.
    if (const std::optional<QJsonObject> lastGood =
            QFileInfo::exists(lastGoodFilePath()) ? readFile(lastGoodFilePath()) : std::nullopt) {
        values_ = *lastGood;
        unreadable.restored = true;
        // Marking every key as changed gives writeLocked() something to write; with no pending key
        // it would return at once.
        for (auto it = values_.begin(); it != values_.end(); ++it) changed_.insert(it.key());
        if (!unreadable.movedTo.isEmpty()) writeLocked();
        qCWarning(lcSettings) << "the last good settings were restored";
    } else if (const QJsonObject kept = salvageEntries(damaged); !kept.isEmpty()) {
        values_ = kept;
        unreadable.salvaged = true;
        for (auto it = values_.begin(); it != values_.end(); ++it) changed_.insert(it.key());
        if (!unreadable.movedTo.isEmpty()) writeLocked();
        qCWarning(lcSettings) << "kept" << kept.size() << "settings that could still be read";
    }
    unreadableAtStart_ = unreadable;
}

UserDefaults::~UserDefaults() {
    flush();
    context_.reset();  // drops a write still queued
}

QString UserDefaults::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tavi-zorvik/settings.json";
}

UserDefaults& UserDefaults::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<UserDefaults>(defaultFilePath());
    return *slot;
}

void UserDefaults::setSharedForTesting(std::unique_ptr<UserDefaults> store) {
    sharedSlot() = std::move(store);
}

UserDefaults::FileStamp UserDefaults::stamp() const {
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0) return {};
    // A save that replaces the file gives a new inode, and the change time moves even when an
    // editor puts the modification time back, so both are compared besides the size.
    FileStamp s;
    s.exists = true;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

void UserDefaults::refreshLocked() const {
    const FileStamp now = stamp();
    if (now == known_) return;
    // The disk's content is the base and pending keys go on top. With a=5 pending and a hand edit
    // leaving a=3, b=4 on disk, the result is a=5, b=4. A deleted file gives an empty base, so
    // only pending values survive.
    QJsonObject merged;
    if (now.exists) {
        const std::optional<QJsonObject> disk = readFile(path_);
        if (!disk) {
            // Perhaps an editor is half way through writing it: keep what we
            // have and look again next time (a write moves it aside first).
            return;
        }
        merged = *disk;
    }
    // The stamp advances only after a successful parse. On the early return above it stays old,
    // which is how writeLocked() recognises a changed file it could not read.
    known_ = now;
    // A pending clearAll() discards what the disk holds; keys set since then are in changed_ and
    // are put back below.
    if (cleared_) merged = QJsonObject();
    for (const QString& key : changed_) {
        // A pending key that is missing from values_ was removed here, so it must leave the disk's
        // content too, or the removal would be undone.
        if (values_.contains(key))
            merged.insert(key, values_.value(key));
        else
            merged.remove(key);
    }
    values_ = merged;
}

void UserDefaults::writeLocked() {
    refreshLocked();
    if (changed_.isEmpty() && !cleared_) return;
    if (stamp() != known_) moveAside(path_);  // changed on disk but unreadable: never overwrite it
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QString error;
    if (!writeJson(path_, values_, &error)) {
        qCWarning(lcSettings) << "settings file cannot be written:" << error;
        return;  // still pending: the next write tries again
    }
    // Pending marks go only once the file is written. The new stamp is needed because the store's
    // own write would otherwise look like an outside edit.
    changed_.clear();
    cleared_ = false;
    known_ = stamp();
    // The copy comes second: a failed main write has already returned and leaves the previous copy
    // as it was.
    if (!writeJson(lastGoodFilePath(), values_, &error))
        qCWarning(lcSettings) << "the copy of the settings cannot be written:" << error;
}

void UserDefaults::scheduleWrite() {
    if (writeScheduled_) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // The caller holds the mutex, so flush(), which locks it again, would hang here.
        writeLocked();  // no event loop to coalesce on
        return;
    }
    if (!context_) {
        context_ = std::make_unique<QObject>();
        // On the application's thread the queued flush runs in the main event loop, even when the
        // first change comes from a worker thread. As the receiver, context_ also ends the
        // aboutToQuit connection when it is destroyed.
        context_->moveToThread(app->thread());
        QObject::connect(app, &QCoreApplication::aboutToQuit, context_.get(), [this] { flush(); });
    }
    writeScheduled_ = true;
    // Queued even on the same thread: a direct call would run flush() while the caller still holds
    // the mutex.
    QMetaObject::invokeMethod(context_.get(), [this] { flush(); }, Qt::QueuedConnection);
}

void UserDefaults::flush() {
    QMutexLocker guard(&mutex_);
    // Reset under the lock before writing, so that a later change queues a new flush. A failed
    // write is not queued again by itself; it waits for the next change or flush().
    writeScheduled_ = false;
    writeLocked();
}

bool UserDefaults::contains(const QString& key) const {
    QMutexLocker guard(&mutex_);
    refreshLocked();
    return values_.contains(key);
}

QJsonValue UserDefaults::value(const QString& key) const {
    QMutexLocker guard(&mutex_);
    refreshLocked();
    return values_.contains(key) ? values_.value(key) : QJsonValue(QJsonValue::Undefined);
}

void UserDefaults::set(const QString& key, const QJsonValue& value) {
    QMutexLocker guard(&mutex_);
    // No refresh is needed first: the key goes into changed_, so this value outlasts whatever the
    // next merge reads.
    values_.insert(key, value);
    changed_.insert(key);
    scheduleWrite();
}

void UserDefaults::remove(const QString& key) {
    QMutexLocker guard(&mutex_);
    // Refreshing first lets a key added by hand be found and removed; an absent key causes no
    // write.
    refreshLocked();
    if (!values_.contains(key)) return;
    values_.remove(key);
    changed_.insert(key);
    scheduleWrite();
}

void UserDefaults::clearAll() {
    QMutexLocker guard(&mutex_);
    values_ = QJsonObject();
    // cleared_ covers the earlier pending keys, so their list starts afresh for keys set after
    // this point.
    changed_.clear();
    cleared_ = true;
    scheduleWrite();
}

std::optional<bool> UserDefaults::typedBool(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isBool()) return v.toBool();
    return std::nullopt;
}

std::optional<qint64> UserDefaults::typedInt(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isDouble()) return integral(v.toDouble());
    return std::nullopt;
}

std::optional<double> UserDefaults::typedDouble(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isDouble()) return v.toDouble();
    return std::nullopt;
}

std::optional<QDateTime> UserDefaults::typedDate(const QString& key) const {
    const QJsonValue v = value(key);
    if (!isTagged(v, kDateTag)) return std::nullopt;
    QDateTime date = QDateTime::fromString(v.toObject().value(kDateTag).toString(), Qt::ISODateWithMs);
    if (!date.isValid()) return std::nullopt;
    return date;
}

bool UserDefaults::boolValue(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble() != 0.0;
    if (v.isString()) {
        // " Yes " and "1" read true; "no", "0" and "2.5" read false, the last because it does not
        // parse as a whole number.
        const QString s = v.toString().trimmed().toLower();
        if (s == "yes" || s == "true") return true;
        bool ok = false;
        const qlonglong n = s.toLongLong(&ok);
        return ok && n != 0;
    }
    return false;
}

qint64 UserDefaults::intValue(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isBool()) return v.toBool() ? 1 : 0;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Casting a double beyond the qint64 range, about 9.22e18, is undefined, so such values
        // read 0. Within it the fraction is cut: 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return 0;
        return static_cast<qint64>(d);
    }
    if (v.isString()) {
        bool ok = false;
        // Parsing as a double accepts "3.7" as 3 and "1e3" as 1000, where an integer parse would
        // fail.
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<qint64>(d);
    }
    return 0;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers print without a fraction, so 3.0 reads "3". Others get 17 significant
        // digits, enough to convert back to the same double: 0.1 reads "0.10000000000000001".
        if (auto i = integral(d)) return QString::number(*i);
        return QString::number(d, 'g', 17);
    }
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const QJsonValue v = value(key);
    if (!isTagged(v, kDataTag)) return std::nullopt;
    return QByteArray::fromBase64(v.toObject().value(kDataTag).toString().toLatin1());
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        // One item of another type rejects the whole array, while an empty array gives an empty
        // list rather than nullopt.
        if (!item.isString()) return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

std::optional<QMap<QString, QString>> UserDefaults::stringDictionary(const QString& key) const {
    const QJsonValue v = value(key);
    // Dates and data are stored as objects too; without the tag checks they would read as
    // dictionaries of one entry.
    if (!v.isObject() || isTagged(v, kDateTag) || isTagged(v, kDataTag)) return std::nullopt;
    QMap<QString, QString> out;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

void UserDefaults::setBool(const QString& key, bool value) {
    set(key, value);
}
// The number is stored as a double, so values up to 2^53 in size come back exact through
// typedInt().
void UserDefaults::setInt(const QString& key, qint64 value) {
    set(key, static_cast<double>(value));
}
void UserDefaults::setDouble(const QString& key, double value) {
    set(key, value);
}
void UserDefaults::setString(const QString& key, const QString& value) {
    set(key, value);
}

// UTC makes the text independent of the local time zone; typedDate() returns the same instant, to
// the millisecond.
void UserDefaults::setDate(const QString& key, const QDateTime& value) {
    set(key, QJsonObject{{kDateTag, value.toUTC().toString(Qt::ISODateWithMs)}});
}

void UserDefaults::setData(const QString& key, const QByteArray& value) {
    set(key, QJsonObject{{kDataTag, QString::fromLatin1(value.toBase64())}});
}

void UserDefaults::setStringArray(const QString& key, const QStringList& value) {
    set(key, QJsonArray::fromStringList(value));
}

// An empty map is stored as an empty object, so the key stays present and reads back as an empty
// dictionary.
void UserDefaults::setStringDictionary(const QString& key, const QMap<QString, QString>& value) {
    QJsonObject o;
    for (auto it = value.begin(); it != value.end(); ++it) o.insert(it.key(), it.value());
    set(key, o);
}

}  // namespace tz
