// A later launch while the running app is frozen (stopped, or stuck in a
// long call) cannot hand anything over: it says so, on the terminal and as a
// desktop notification, instead of ending without a word.
#include "app/SingleInstance.h"

#include "AppProcess.h"

#include "support/NotificationDaemon.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

using namespace tz;
using namespace tz::test;

namespace {

TEST(FrozenInstance, ALaterLaunchSaysTheRunningAppIsNotAnswering) {
    TZ_REQUIRE_SERVICE(hasDisplay() && QDBusConnection::sessionBus().isConnected(), "An X11 display and a session bus");
    // Our own notification service, unless the session already has one.
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationDaemon daemon;
    const bool ownDaemon = daemon.serve();
    if (!ownDaemon) std::fprintf(stderr, "another notification service runs here: the notification is not checked\n");

    TempDir root;
    AppProcess home(root.path());
    QProcess running;
    home.start(running);
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo::exists(home.socketPath()); }, std::chrono::seconds(30)));
    ASSERT_EQ(::kill(running.processId(), SIGSTOP), 0);

    QProcess later;
    home.start(later);
    ASSERT_TRUE(later.waitForStarted());
    // The event loop runs meanwhile, so our service can answer the notification.
    const bool ended = processEventsUntil([&] { return later.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    ::kill(running.processId(), SIGCONT);
    ::kill(running.processId(), SIGTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 1);
    const QString sentence = app::SingleInstance::notAnsweringSentence();
    EXPECT_EQ(sentence, "Tavi Zorvik is already running but not answering.");
    EXPECT_TRUE(QString::fromLocal8Bit(later.readAllStandardError()).split('\n').contains(sentence));
    if (ownDaemon) {
        ASSERT_EQ(daemon.calls.size(), 1);
        const QVariantList& call = daemon.calls.front();
        ASSERT_EQ(call.size(), 8);
        EXPECT_EQ(call[0].toString(), "Tavi Zorvik");  // the app's name
        EXPECT_EQ(call[3].toString(), sentence);       // the summary
        EXPECT_EQ(call[7].toInt(), -1);                // the server's own display time
    }
    EXPECT_TRUE(running.waitForFinished(30000));
}

}  // namespace
