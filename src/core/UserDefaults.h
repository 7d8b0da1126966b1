#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tz {

// The app's persistent key-value store: one JSON file, written atomically after
// every change. Values keep their types: booleans, integers, doubles, strings,
// data, dates, string arrays and string-to-string dictionaries (data and dates
// are stored as {"$data": base64} and {"$date": ISO-8601}).
//
// A file that cannot be parsed is moved aside (with a log line) and the store
// starts empty; it is never overwritten in place.
class UserDefaults final {
public:
    explicit UserDefaults(QString filePath);

    // The app's store at $XDG_CONFIG_HOME/tavi-zorvik/settings.json.
    static UserDefaults& shared();
    static QString defaultFilePath();
    // Test hook: replace the shared store (nullptr restores the default one).
    static void setSharedForTesting(std::unique_ptr<UserDefaults> store);

    QString filePath() const { return path_; }

    bool contains(const QString& key) const;
    QJsonValue value(const QString& key) const;  // Undefined when absent
    void remove(const QString& key);
    void clearAll();

    // Typed reads: the value only when it has the expected type.
    std::optional<bool> typedBool(const QString& key) const;
    std::optional<qint64> typedInt(const QString& key) const;  // integral numbers only
    std::optional<double> typedDouble(const QString& key) const;
    std::optional<QDateTime> typedDate(const QString& key) const;

    // Platform-style reads: absent reads false/0; numbers and numeric strings convert.
    bool boolValue(const QString& key) const;
    qint64 intValue(const QString& key) const;

    // String read: a string, or a number as its decimal text.
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;
    std::optional<QMap<QString, QString>> stringDictionary(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setDate(const QString& key, const QDateTime& value);
    void setData(const QString& key, const QByteArray& value);
    void setStringArray(const QString& key, const QStringList& value);
    void setStringDictionary(const QString& key, const QMap<QString, QString>& value);

private:
    void load();
    void set(const QString& key, const QJsonValue& value);
    void saveLocked();

    QString path_;
    mutable QMutex mutex_;
    QJsonObject values_;
};

}  // namespace tz
