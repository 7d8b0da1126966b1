#include "AppFixture.h"

#include "app/AppState.h"
#include "app/ApplicationBusService.h"
#include "app/TrayItem.h"
#include "popover/PopoverShell.h"

#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

namespace {
QString readExec(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
        if (line.startsWith("Exec=")) return line.mid(5);
    return {};
}
}  // namespace

class StandInWindowReview : public tz::test::AppFixture {};

// Starting the app again while its stand-in window is minimised brings the
// window back: showing it alone would leave it minimised.
TEST_F(StandInWindowReview, ALaterLaunchRestoresAMinimisedStandInWindow) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    tz::app::AppState state(tz::app::AppState::Services{});
    tz::app::TrayItem tray(state);
    tray.setContent(new tz::popover::PopoverShell(state, false));
    tray.show(false);
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return tray.window()->isVisible(); }));
    tray.window()->showMinimized();
    ASSERT_TRUE(tray.window()->isMinimized());
    tray.openWindow();
    EXPECT_FALSE(tray.window()->isMinimized());
    EXPECT_TRUE(tray.window()->isVisible());
}

// A prefix below a home folder whose name holds a space: the desktop entry and
// the session bus service file both name the program as one quoted word, so
// the bus can start the app for a sign-in link.
TEST(InstallEntriesReview, AProgramPathWithASpaceIsQuotedInTheEntryAndTheServiceFile) {
    for (const char* tool : {"cmake", "desktop-file-validate"})
        TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
    tz::test::TempDir root;
    const QString prefix = root.path() + "/John Smith/.local";
    const QString id = QString::fromLatin1(tz::app::ApplicationBusService::kAppId);
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start("cmake", {"-DCMAKE_INSTALL_PREFIX=" + prefix, "-DTZ_SOURCE_DIR=" + qEnvironmentVariable("TZ_SOURCE_DIR"),
                          "-DTZ_STAGE_DIR=" + root.path() + "/stage", "-DTZ_APP_ID=" + id, "-DTZ_BINDIR=bin",
                          "-DTZ_DATADIR=share", "-P", qEnvironmentVariable("TZ_SOURCE_DIR") + "/cmake/InstallEntries.cmake"});
    ASSERT_TRUE(cmake.waitForFinished(60000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();

    const QString quoted = '"' + prefix + "/bin/tavi-zorvik\"";
    const QString desktopFile = prefix + "/share/applications/" + id + ".desktop";
    EXPECT_EQ(readExec(desktopFile), quoted + " %u");
    EXPECT_EQ(readExec(prefix + "/share/dbus-1/services/" + id + ".service"), quoted);
    EXPECT_EQ(readExec(prefix + "/share/tavi-zorvik/tavi-zorvik.desktop"), quoted);
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {desktopFile});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}
