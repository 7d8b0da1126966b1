/*
 * Decides from the executable's path alone whether the program is installed; the file system is
 * not consulted.
 */
#include "core/InstallLocation.h"

#include <QCoreApplication>
#include <QDir>

namespace tz::InstallLocation {

bool isInstalledInApplications(const QString& executablePath, const QString& homePath) {
    for (const char* prefix : {"/usr/", "/opt/"})
        if (executablePath.startsWith(QLatin1String(prefix))) return true;
    // An empty home would turn the last test into a match on "/.local/" at the root.
    if (homePath.isEmpty()) return false;
    // "/home/user/" must lose its slash, or the prefix would contain "//" and not match.
    QString home = homePath;
    while (home.size() > 1 && home.endsWith(QLatin1Char('/'))) home.chop(1);
    return executablePath.startsWith(home + QStringLiteral("/.local/"));
}

bool isInstalledInApplications() {
    return isInstalledInApplications(QCoreApplication::applicationFilePath(), QDir::homePath());
}

}  // namespace tz::InstallLocation
