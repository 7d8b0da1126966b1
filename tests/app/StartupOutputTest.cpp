// What the built app writes to its terminal on a fresh start: warnings and
// errors only, unless the user's own logging rules ask for more.
#include "AppProcess.h"

#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include <csignal>

using tz::test::appBinary;
using tz::test::AppProcess;

namespace {

// Each message starts with its level, so that debug and info lines can be told apart.
constexpr const char* kPattern = "%{type}: %{if-category}%{category}: %{endif}%{message}";

// The lines of `text` at the debug or info level.
QStringList chattyLines(const QString& text) {
    QStringList found;
    for (const QString& line : text.split(u'\n'))
        if (line.startsWith(QStringLiteral("debug: ")) || line.startsWith(QStringLiteral("info: "))) found << line;
    return found;
}

// Starts the app with `env`, hands it a later launch (which reaches it only
// once its start-up has run into the event loop), ends it, and returns what
// both processes wrote to stderr.
QString startAndEnd(const AppProcess& home, const QProcessEnvironment& env) {
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(appBinary(), {});
    EXPECT_TRUE(app.waitForStarted());
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return QFileInfo::exists(home.socketPath()); },
                                             std::chrono::seconds(30)))
        << "the app listens for later launches";
    QProcess later;
    later.setProcessEnvironment(env);
    later.setProcessChannelMode(QProcess::SeparateChannels);
    later.start(appBinary(), {});
    EXPECT_TRUE(later.waitForFinished(30000));
    EXPECT_EQ(later.exitCode(), 0);
    ::kill(app.processId(), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
    return QString::fromUtf8(app.readAllStandardError() + later.readAllStandardError());
}

TEST(StartupOutput, AFreshStartWritesNoDebugLinesAndNoEmptyFileNameWarning) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    tz::test::TempDir root;
    AppProcess home(root.path(), /*firstLaunch=*/true);  // a config folder with nothing in it
    auto env = home.environment();
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QString::fromLatin1(kPattern));

    const QString quiet = startAndEnd(home, env);
    EXPECT_EQ(chattyLines(quiet).join(u'\n').toStdString(), "");
    EXPECT_FALSE(quiet.contains(QStringLiteral("Empty filename"))) << quiet.toStdString();

    // The user's own rules still turn a category's lines on.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("team.zorvik.corvalis.lifecycle=true"));
    const QString asked = startAndEnd(home, env);
    const QStringList lines = chattyLines(asked);
    EXPECT_TRUE(lines.contains(QStringLiteral("info: team.zorvik.corvalis.lifecycle: a later launch asked for the window")))
        << asked.toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral(": team.zorvik.corvalis.lifecycle: ")).size(), lines.size())
        << "only the category asked for: " << asked.toStdString();
}

}  // namespace
