#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace tz::platform {

// The names the desktop shows for applications, from their desktop entries
// ("LibreOffice Writer" for the window class "libreoffice-writer"), matched by
// the entry's StartupWMClass, else its file name, else the last part of a
// reverse-domain file name ("org.xfce.mousepad" for "mousepad"). The entry's
// name in the user's language where it has one.
class DesktopEntryNames final {
public:
    // Reads the "applications" folders under `dataDirs`, the first taking precedence.
    explicit DesktopEntryNames(const QStringList& dataDirs);
    // Those of $XDG_DATA_HOME and $XDG_DATA_DIRS, read once.
    static const DesktopEntryNames& shared();

    // "" when no entry matches.
    QString nameFor(const QString& windowClass, const QString& windowInstance) const;

private:
    QHash<QString, QString> byWindowClass_;
    QHash<QString, QString> byFileName_;
    QHash<QString, QString> byLastPart_;
};

}  // namespace tz::platform
