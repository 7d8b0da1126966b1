#include "core/UserDefaults.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

TZ_LOGGING_CATEGORY(lcSettings, "settings")

namespace tz {
namespace {

const QString kDateTag = QStringLiteral("$date");
const QString kDataTag = QStringLiteral("$data");

bool isTagged(const QJsonValue& v, const QString& tag) {
    if (!v.isObject()) return false;
    const QJsonObject o = v.toObject();
    return o.size() == 1 && o.contains(tag) && o.value(tag).isString();
}

std::unique_ptr<UserDefaults>& sharedSlot() {
    static std::unique_ptr<UserDefaults> slot;
    return slot;
}

std::optional<qint64> integral(double d) {
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.007199254740992e15) return std::nullopt;
    return static_cast<qint64>(d);
}

}  // namespace

UserDefaults::UserDefaults(QString filePath) : path_(std::move(filePath)) {
    load();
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

void UserDefaults::load() {
    QFile file(path_);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSettings) << "settings file cannot be read; using defaults";
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        values_ = doc.object();
        return;
    }
    const QString aside = path_ + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss");
    if (QFile::rename(path_, aside))
        qCWarning(lcSettings).noquote() << "settings file could not be parsed; moved aside to" << aside
                                        << "and using defaults";
    else
        qCWarning(lcSettings) << "settings file could not be parsed nor moved aside; using defaults";
}

void UserDefaults::saveLocked() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings) << "settings file cannot be written:" << file.errorString();
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(values_).toJson(QJsonDocument::Indented));
    if (!file.commit()) qCWarning(lcSettings) << "settings file cannot be written:" << file.errorString();
}

bool UserDefaults::contains(const QString& key) const {
    QMutexLocker guard(&mutex_);
    return values_.contains(key);
}

QJsonValue UserDefaults::value(const QString& key) const {
    QMutexLocker guard(&mutex_);
    return values_.contains(key) ? values_.value(key) : QJsonValue(QJsonValue::Undefined);
}

void UserDefaults::set(const QString& key, const QJsonValue& value) {
    QMutexLocker guard(&mutex_);
    values_.insert(key, value);
    saveLocked();
}

void UserDefaults::remove(const QString& key) {
    QMutexLocker guard(&mutex_);
    if (!values_.contains(key)) return;
    values_.remove(key);
    saveLocked();
}

void UserDefaults::clearAll() {
    QMutexLocker guard(&mutex_);
    values_ = QJsonObject();
    saveLocked();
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
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return 0;
        return static_cast<qint64>(d);
    }
    if (v.isString()) {
        bool ok = false;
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
        if (!item.isString()) return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

std::optional<QMap<QString, QString>> UserDefaults::stringDictionary(const QString& key) const {
    const QJsonValue v = value(key);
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
void UserDefaults::setInt(const QString& key, qint64 value) {
    set(key, static_cast<double>(value));
}
void UserDefaults::setDouble(const QString& key, double value) {
    set(key, value);
}
void UserDefaults::setString(const QString& key, const QString& value) {
    set(key, value);
}

void UserDefaults::setDate(const QString& key, const QDateTime& value) {
    set(key, QJsonObject{{kDateTag, value.toUTC().toString(Qt::ISODateWithMs)}});
}

void UserDefaults::setData(const QString& key, const QByteArray& value) {
    set(key, QJsonObject{{kDataTag, QString::fromLatin1(value.toBase64())}});
}

void UserDefaults::setStringArray(const QString& key, const QStringList& value) {
    set(key, QJsonArray::fromStringList(value));
}

void UserDefaults::setStringDictionary(const QString& key, const QMap<QString, QString>& value) {
    QJsonObject o;
    for (auto it = value.begin(); it != value.end(); ++it) o.insert(it.key(), it.value());
    set(key, o);
}

}  // namespace tz
