#pragma once

#include "core/TaviTheme.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QString>

#include <chrono>

namespace tz::test {

// Where a test leaves a picture for a person to look at: the build tree's
// screenshots folder.
inline QString screenshotPath(const QString& name) {
    const QString dir = qEnvironmentVariable("TZ_BINARY_DIR", QDir::currentPath()) + "/screenshots";
    QDir().mkpath(dir);
    return dir + "/" + name;
}

// Switches the appearance as the desktop would: the theme's answer and the
// application's theme-change notice, then lets the widgets repaint.
inline void switchAppearance(bool dark) {
    TaviTheme::setDarkOverrideForTesting(dark);
    QEvent change(QEvent::ThemeChange);
    QCoreApplication::sendEvent(qApp, &change);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
}

}  // namespace tz::test
