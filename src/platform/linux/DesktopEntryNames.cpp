#include "platform/linux/DesktopEntryNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>

#include <optional>

namespace tz::platform {

namespace {

struct Entry {
    QString name;
    QString windowClass;
};

// Name (localized for `languages`, most specific first) and StartupWMClass of
// the [Desktop Entry] group; an entry that is hidden, or no application, gives nothing.
std::optional<Entry> readEntry(const QString& path, const QStringList& languages) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    bool inGroup = false;
    QHash<QString, QString> values;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            if (inGroup) break;
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) continue;
        values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    if (values.value(QStringLiteral("Type")) != QLatin1String("Application") ||
        values.value(QStringLiteral("Hidden")) == QLatin1String("true")) {
        return std::nullopt;
    }
    Entry entry;
    for (const QString& language : languages) {
        entry.name = values.value(QStringLiteral("Name[%1]").arg(language));
        if (!entry.name.isEmpty()) break;
    }
    if (entry.name.isEmpty()) entry.name = values.value(QStringLiteral("Name"));
    if (entry.name.isEmpty()) return std::nullopt;
    entry.windowClass = values.value(QStringLiteral("StartupWMClass")).toLower();
    return entry;
}

// "de_DE@euro" → "de_DE@euro", "de_DE", "de@euro", "de".
QStringList languages() {
    const QString full = QLocale::system().name();
    QStringList out{full};
    const QString language = full.section(QLatin1Char('_'), 0, 0);
    if (language != full) out << language;
    return out;
}

}  // namespace

DesktopEntryNames::DesktopEntryNames(const QStringList& dataDirs) {
    const QStringList langs = languages();
    for (const QString& dir : dataDirs) {
        const QString applications = QDir(dir).filePath(QStringLiteral("applications"));
        QDirIterator it(applications, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const auto entry = readEntry(path, langs);
            if (!entry) continue;
            const QString id = QFileInfo(path).completeBaseName().toLower();
            // The first folder wins: the user's own entries over the system's.
            if (!entry->windowClass.isEmpty() && !byWindowClass_.contains(entry->windowClass)) {
                byWindowClass_.insert(entry->windowClass, entry->name);
            }
            if (!byFileName_.contains(id)) byFileName_.insert(id, entry->name);
            const QString last = id.section(QLatin1Char('.'), -1);
            if (id.contains(QLatin1Char('.')) && !byLastPart_.contains(last)) byLastPart_.insert(last, entry->name);
        }
    }
}

const DesktopEntryNames& DesktopEntryNames::shared() {
    static const DesktopEntryNames names(QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation));
    return names;
}

QString DesktopEntryNames::nameFor(const QString& windowClass, const QString& windowInstance) const {
    const QString keys[] = {windowClass.toLower(), windowInstance.toLower()};
    for (const auto* table : {&byWindowClass_, &byFileName_, &byLastPart_}) {
        for (const QString& key : keys) {
            if (key.isEmpty()) continue;
            if (auto it = table->constFind(key); it != table->constEnd()) return *it;
        }
    }
    return {};
}

}  // namespace tz::platform
