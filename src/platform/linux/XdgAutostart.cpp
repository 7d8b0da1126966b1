/*
 * Turns starting at login on and off by writing, reading and deleting one desktop entry in the
 * autostart folder. Nothing about the entry is cached: status() rereads the file on each call, so
 * changes made outside the app show up. It looks for the same Exec line that entryText() writes,
 * so both must quote the path through quoteExecArgument().
 */
#include "platform/linux/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tz::platform {

namespace {
// Quotes one argument of an Exec line: double quotes, with ", `, $ and \ escaped,
// and then the backslashes doubled once more for the string value itself; a
// literal % is written %%.
QString quoteExecArgument(const QString& argument) {
    QString quoted;
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    // Has to come after the escaping loop, because it doubles the backslashes added there too: $
    // ends up as \\$, and a single backslash as four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}
}  // namespace

XdgAutostart::XdgAutostart(QString executable, QString autostartDir)
    : executable_(std::move(executable)), dir_(std::move(autostartDir)) {
    // Without an application object the path stays empty, and status() then reports NotFound.
    if (executable_.isEmpty() && QCoreApplication::instance()) executable_ = QCoreApplication::applicationFilePath();
    if (dir_.isEmpty()) dir_ = defaultAutostartDir();
}

QString XdgAutostart::defaultAutostartDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutostart::entryPath() const {
    return dir_ + QStringLiteral("/tavi-zorvik.desktop");
}

QString XdgAutostart::entryText() const {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tavi Zorvik\n"
               "Comment=Meeting and call companion\n"
               "Exec=%1\n"
               "Icon=tavi-zorvik\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(quoteExecArgument(executable_));
}

LoginItem::Status XdgAutostart::status() const {
    if (executable_.isEmpty() || !QFileInfo(executable_).isExecutable()) return Status::NotFound;
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return Status::NotRegistered;
    const QString text = QString::fromUtf8(file.readAll());
    // An entry that a desktop's session settings turned off, or one that starts
    // another copy of the app, does not count as ours.
    if (text.contains(QStringLiteral("\nHidden=true")) ||
        text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=false")))
        return Status::NotRegistered;
    // The closing newline makes the whole line count: Exec="/opt/app" --hidden does not match the
    // program /opt/app.
    if (!text.contains(QStringLiteral("\nExec=") + quoteExecArgument(executable_) + u'\n'))
        return Status::NotRegistered;
    return Status::Enabled;
}

void XdgAutostart::registerItem() {
    // Only NotFound stops here; an entry that is turned off or starts another copy is overwritten.
    if (status() == Status::NotFound) throw LoginItemError("The app's program file was not found.");
    if (!QDir().mkpath(dir_))
        throw LoginItemError(QStringLiteral("Cannot create the folder %1.").arg(dir_).toStdString());
    QSaveFile file(entryPath());
    // QSaveFile replaces the target only in commit(), so a failed write leaves an earlier entry as
    // it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText().toUtf8()) < 0 || !file.commit())
        throw LoginItemError(
            QStringLiteral("Cannot write %1: %2.").arg(entryPath(), file.errorString()).toStdString());
}

void XdgAutostart::unregisterItem() {
    QFile file(entryPath());
    // A missing entry counts as success, so a repeated call does not throw.
    if (file.exists() && !file.remove())
        throw LoginItemError(QStringLiteral("Cannot remove %1: %2.").arg(entryPath(), file.errorString()).toStdString());
}

}  // namespace tz::platform
