#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tz {

// The app's persistent key-value store: one JSON file, written atomically.
// Values keep their types: booleans, integers, doubles, strings, data, dates,
// string arrays and string-to-string dictionaries (data and dates are stored as
// {"$data": base64} and {"$date": ISO-8601}).
//
// Writes are coalesced: a burst of changes on the event loop ends in one write,
// and `flush()` (also run when the application quits and when the store is
// destroyed) writes what is still pending at once. Every read and every write
// first looks whether the file changed on disk (a hand edit) and takes the
// file's values for every key the app has not changed since its last write, so
// a hand edit is seen at once and never erased.
//
// A file that cannot be parsed is moved aside (with a log line) and the store
// keeps the values it had; it is never overwritten in place. Every good write
// also leaves a copy beside the file ("<file>.last-good"): when the file cannot
// be read at start, the store takes that copy's values (the account's record,
// the notes folder, the notices already shown) and writes them back. Without
// that copy it keeps every entry of the damaged file that is still whole (a
// file cut short, a damaged byte). unreadableAtStart() tells the app what
// happened so it can tell the user once.
class UserDefaults final {
public:
    explicit UserDefaults(QString filePath);
    ~UserDefaults();  // flush()

    // What became of a settings file that could not be read when the store was made.
    struct Unreadable {
        QString movedTo;        // where the unreadable file now is; empty when it could not be moved
        bool restored = false;  // the values of the last good write were taken back
        bool salvaged = false;  // without such a copy: the entries still whole in the damaged file were kept
    };
    std::optional<Unreadable> unreadableAtStart() const { return unreadableAtStart_; }
    QString lastGoodFilePath() const { return path_ + QStringLiteral(".last-good"); }

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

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

    // Writes pending changes now (merged with the file's current content).
    void flush();

private:
    // What identifies one version of the file on disk.
    struct FileStamp {
        bool exists = false;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    FileStamp stamp() const;
    void refreshLocked() const;  // takes a changed file's values for keys not changed here
    void set(const QString& key, const QJsonValue& value);
    void changedLocked(const QString& key);
    void scheduleWrite();
    void writeLocked();

    QString path_;
    mutable QMutex mutex_;
    mutable QJsonObject values_;
    mutable FileStamp known_;         // the version of the file values_ reflects
    QSet<QString> changed_;           // keys set or removed since the last write
    bool cleared_ = false;            // clearAll() since the last write
    bool writeScheduled_ = false;
    std::optional<Unreadable> unreadableAtStart_;
    std::unique_ptr<QObject> context_;  // runs the coalesced write on the creating thread
};

}  // namespace tz
