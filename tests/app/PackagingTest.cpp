#include "app/ApplicationBusService.h"
#include "platform/linux/XdgAutostart.h"
#include "AppProcess.h"

#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>

using tz::test::AppProcess;

namespace {
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The key=value lines of a desktop-style file, after its group header.
QMap<QString, QString> readEntry(const QString& path, const QString& group) {
    const QStringList lines = readText(path).split('\n');
    if (lines.value(0) != group) return {};
    QMap<QString, QString> entry;
    for (const QString& line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0) entry.insert(line.left(equals), line.mid(equals + 1));
    }
    return entry;
}

// Runs a program to its end with `env`; its exit code, or -1 when it did not end normally.
int run(const QString& program, const QStringList& args, const QProcessEnvironment& env, QString* out = nullptr,
        int limitMs = 120000) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(limitMs) || process.exitStatus() != QProcess::NormalExit) return -1;
    if (out) *out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitCode();
}

QString drain(QProcess& process, QString& log) {
    log += QString::fromUtf8(process.readAllStandardError());
    return log;
}
}  // namespace

// The build tree installed for a user below ~/.local the way scripts/run does it,
// and then used the way the desktop uses it: the entry is registered for
// "corvalis:" links, the installed program finds its libraries, a link opened
// with xdg-open reaches the running copy, and the autostart entry that the first
// run writes starts the installed program.
TEST(UserInstall, TheInstalledAppIsRegisteredForSignInLinksAndStartsAtLogin) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    for (const char* tool : {"cmake", "xdg-mime", "xdg-open", "desktop-file-validate"})
        TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
    tz::test::TempDir root;
    AppProcess home(root.path(), /*firstLaunch=*/true);
    const QString homeDir = root.path() + "/home";
    const QString prefix = homeDir + "/.local";
    QDir().mkpath(homeDir);
    auto env = home.environment();
    env.insert("HOME", homeDir);  // ~/.local is this home's: the app counts as installed
    env.insert("XDG_DATA_HOME", homeDir + "/data");  // not below the prefix: the desktop looks here all the same
    env.insert("XDG_DATA_DIRS", "/usr/share");
    env.remove("XDG_CURRENT_DESKTOP");  // xdg-open's desktop-neutral road: the desktop entry's Exec line
    env.remove("DE");

    QString out;
    ASSERT_EQ(run("bash",
                  {qEnvironmentVariable("TZ_SOURCE_DIR") + "/scripts/install-user",
                   qEnvironmentVariable("TZ_BINARY_DIR"), prefix},
                  env, &out),
              0)
        << out.toStdString();
    const QString program = prefix + "/bin/tavi-zorvik";
    const QString id = QString::fromLatin1(tz::app::ApplicationBusService::kAppId);
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_FALSE(QDir(prefix + "/lib/tavi-zorvik").entryList({"libllama*.so"}).isEmpty());
    EXPECT_FALSE(QDir(prefix + "/lib/tavi-zorvik").entryList({"libggml-cpu-*.so"}).isEmpty())
        << "the CPU back ends that are loaded at run time";
    for (const char* size : {"48x48", "256x256"})
        EXPECT_TRUE(QFile::exists(prefix + "/share/icons/hicolor/" + size + "/apps/tavi-zorvik.png")) << size;

    // The desktop entry: valid, for "corvalis:" links, naming the installed program.
    const QString desktopFile = prefix + "/share/applications/" + id + ".desktop";
    const auto entry = readEntry(desktopFile, "[Desktop Entry]");
    EXPECT_EQ(entry.value("Exec"), program + " %u");
    EXPECT_EQ(entry.value("Name"), "Tavi Zorvik");
    EXPECT_TRUE(entry.value("MimeType").split(';').contains("x-scheme-handler/corvalis"));
    EXPECT_EQ(entry.value("DBusActivatable"), "true");
    EXPECT_EQ(run("desktop-file-validate", {desktopFile}, env, &out), 0) << out.toStdString();
    EXPECT_EQ(out.trimmed(), QString()) << "no hint either (one main category)";
    EXPECT_TRUE(QFile::exists(homeDir + "/data/applications/" + id + ".desktop"));
    EXPECT_TRUE(QFile::exists(homeDir + "/data/dbus-1/services/" + id + ".service"));
    const auto service = readEntry(prefix + "/share/dbus-1/services/" + id + ".service", "[D-BUS Service]");
    EXPECT_EQ(service.value("Name"), id);
    EXPECT_EQ(service.value("Exec"), program);
    // The template for everyone's autostart is the entry that "Start at login" writes.
    EXPECT_EQ(readText(prefix + "/share/tavi-zorvik/tavi-zorvik.desktop"),
              tz::platform::XdgAutostart(program, root.path()).entryText());
    ASSERT_EQ(run("xdg-mime", {"query", "default", "x-scheme-handler/corvalis"}, env, &out), 0);
    EXPECT_EQ(out.trimmed(), id + ".desktop");
    ASSERT_EQ(run("ldd", {program}, env, &out), 0);
    EXPECT_FALSE(out.contains("not found")) << out.toStdString();
    EXPECT_TRUE(out.contains(prefix + "/bin/../lib/tavi-zorvik/libllama")) << out.toStdString();

    // The installed copy runs; its first run turns "Start at login" on.
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(
        tz::test::processEventsUntil([&] { return QFileInfo::exists(home.socketPath()); }, std::chrono::seconds(30)));
    QString log;
    [&] {
        const QString autostart = root.path() + "/config/autostart/tavi-zorvik.desktop";
        ASSERT_TRUE(tz::test::processEventsUntil([&] { return QFile::exists(autostart); }, std::chrono::seconds(10)));
        EXPECT_EQ(run("desktop-file-validate", {autostart}, env, &out), 0) << out.toStdString();

        // A sign-in link opened the way a browser hands it to the desktop.
        EXPECT_EQ(run("xdg-open", {"corvalis://auth?code=41&state=42"}, env, &out, 60000), 0) << out.toStdString();
        EXPECT_TRUE(tz::test::processEventsUntil(
            [&] { return drain(app, log).contains("an opened URL is handed over"); }, std::chrono::seconds(20)))
            << log.toStdString();
        EXPECT_FALSE(log.contains("code=41")) << "callback URLs are never logged";

        // The autostart entry's program, started again at a login while the app runs, opens its window.
        QString exec = readEntry(autostart, "[Desktop Entry]").value("Exec");
        ASSERT_TRUE(exec.startsWith('"') && exec.endsWith('"')) << exec.toStdString();
        exec = exec.mid(1, exec.size() - 2);
        EXPECT_EQ(exec, program);
        EXPECT_EQ(run(exec, {}, env, &out, 60000), 0) << out.toStdString();
        EXPECT_TRUE(tz::test::processEventsUntil(
            [&] { return drain(app, log).contains("a later launch asked for the window"); }, std::chrono::seconds(20)))
            << log.toStdString();
    }();
    ::kill(app.processId(), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}
