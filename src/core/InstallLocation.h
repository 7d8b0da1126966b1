#pragma once

#include <QString>

namespace tz::InstallLocation {

// Whether the program is installed, not run from a build folder, a download or a
// mounted image: its path lies below /usr/, /opt/ or the user's ~/.local/. Plain,
// case-sensitive prefix tests with the trailing separator.
bool isInstalledInApplications(const QString& executablePath, const QString& homePath);
// The same for the running program and the current user.
bool isInstalledInApplications();

}  // namespace tz::InstallLocation
