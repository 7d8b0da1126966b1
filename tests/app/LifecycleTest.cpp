/*
 * Checks how the app claims its instance socket, hands a link to the copy already running, quits,
 * and shows its first-launch notice. Some tests start the built app as a child process under a
 * temporary home; others drive SingleInstance or CorvalisApp inside the test process, where a
 * callback or a manual clock can stand between the steps. The process tests share an order: start,
 * wait for the socket file or the bus name, act, signal the app, then check how it ended. What a
 * child did is mostly read from its stderr, gathered by drain into one growing string. Waits that
 * depend on this process answering run the event loop instead of blocking.
 */
#include "app/AppState.h"
#include "app/ApplicationBusService.h"
#include "app/CorvalisApp.h"
#include "app/SingleInstance.h"
#include "app/TrayItem.h"
#include "core/TaviTheme.h"
#include "popover/PopoverShell.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "AppFixture.h"
#include "LogCapture.h"

#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QMessageBox>
#include "AppProcess.h"

#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QScreen>
#include <QToolTip>

#include <csignal>

using namespace tz;
using tz::app::SingleInstance;
using tz::test::appBinary;
using tz::test::AppProcess;

namespace {
// The socket file is the outside sign that a started app has claimed its place, so the tests wait
// for it rather than for a fixed time. The result is false when 20 seconds pass without it.
bool waitForSocket(const QString& path) {
    return tz::test::processEventsUntil([&] { return QFileInfo::exists(path); }, std::chrono::seconds(20));
}

// Starts the app of `home` and waits until it listens for later launches.
void startListening(const AppProcess& home, QProcess& app) {
    home.start(app);
    // A failed ASSERT returns from this helper only, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with an app that
    // never came up.
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitForSocket(home.socketPath())) << "the app listens for later launches";
}

// SIGTERM ends `app` through its clean-up, with a normal exit.
void quitBySignal(QProcess& app) {
    ::kill(app.processId(), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << "the app kept running";
    // A process killed by an unhandled SIGTERM is reported as CrashExit, so NormalExit shows that
    // the app caught the signal and ended by itself.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << app.readAllStandardError().toStdString();
    EXPECT_EQ(app.exitCode(), 0);
}

// Reads everything the process wrote to stderr so far.
QString drain(QProcess& process, QString& log) {
    // Reading empties the process's buffer, so a call sees only what is new. Appending to the
    // caller's log keeps the earlier text and lets a line that arrives in two pieces still be
    // found.
    log += QString::fromUtf8(process.readAllStandardError());
    return log;
}
}  // namespace

TEST(SingleInstance, ALaterLaunchHandsItsURLToTheRunningAppOrAsksForItsWindowAndEnds) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    // The escaped space and the 64-character state are there for the exact comparison below:
    // decoding %20 or shortening the link on the way would make it differ.
    const QString url = "corvalis://auth?code=a%20b&state=" + QString(64, u'c');
    for (const QStringList& args : {QStringList{url}, QStringList{}}) {
        SCOPED_TRACE(args.isEmpty() ? "no link" : "a link");
        tz::test::TempDir root;
        AppProcess home(root.path());
        // No app has run under this home yet, so the test makes the runtime folder itself, with
        // rights for the owner only, before it claims the socket.
        QDir().mkpath(root.path() + "/runtime/tavi-zorvik");
        QFile::setPermissions(root.path() + "/runtime/tavi-zorvik",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // This test process is the running instance; the built app is the later launch.
        SingleInstance running(home.socketPath());
        ASSERT_TRUE(running.claim());
        QStringList received;
        int activations = 0;
        // Both callbacks are in place before the later launch starts, so nothing it sends can
        // arrive without a handler.
        running.onMessage = [&](const QString& message) { received << message; };
        running.onActivate = [&] { ++activations; };
        // Only the user may connect.
        EXPECT_EQ(QFileInfo(home.socketPath()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                                QFileDevice::ReadGroup | QFileDevice::WriteGroup),
                  QFileDevice::Permissions());

        QProcess later;
        home.start(later, args);
        ASSERT_TRUE(later.waitForStarted());
        // The event loop has to run while the child lives, because the instance that must answer
        // it is in this very thread. A blocking waitForFinished would leave the child without its
        // answer.
        ASSERT_TRUE(tz::test::processEventsUntil([&] { return later.state() == QProcess::NotRunning; },
                                                 std::chrono::seconds(30)));
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 0);
        // The child may end before this process has dispatched what it sent. The result is not
        // looked at here: after a timeout the two checks below fail and show what is missing.
        tz::test::processEventsUntil([&] { return !received.isEmpty() || activations > 0; });
        // Comparing with args covers both rounds: with a link, received holds just that link and
        // activations stays 0; without one, received is empty and activations is 1.
        EXPECT_EQ(received, args);
        EXPECT_EQ(activations, args.isEmpty() ? 1 : 0) << "a launch without a link opens the running app's window";
    }
}

TEST(SingleInstance, MessagesOverTheSizeLimitAreLeftOutAndLogged) {
    tz::test::TempDir dir;
    const QString path = dir.file("instance");
    // The prefix adds 22 ASCII characters to kMaxMessageBytes of x, so the link is 22 bytes over
    // the limit.
    const QString huge = "corvalis://auth?state=" + QString(SingleInstance::kMaxMessageBytes, u'x');
    QStringList log;
    tz::test::LogCapture capture(&log);

    // The sender leaves a too long link out rather than cut it into another link:
    // with nothing left it sends nothing (no server listens here) and says so.
    SingleInstance later(path);
    // A link left out for its size does not count as a failed hand-over: forward still returns
    // true although no server listens at this path.
    EXPECT_TRUE(later.forward({huge}, 200));
    ASSERT_FALSE(log.filter("not handed over").isEmpty()) << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("xxxx")) << "the link itself is never logged";

    // The receiver refuses a message that says it is longer, without reading it.
    SingleInstance running(path);
    ASSERT_TRUE(running.claim());
    QStringList received;
    running.onMessage = [&](const QString& message) { received << message; };
    log.clear();
    // A raw client is needed because forward would drop such a message before sending it. The
    // script states a big-endian length of 1<<20 but sends only the 15 bytes of text, so a
    // receiver that waited for the whole message would not log the refusal in time.
    QProcess client;
    client.start(QStringLiteral("python3"),
                 {"-c",
                  "import socket,struct,sys;s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1]);"
                  "s.sendall(struct.pack('>I',1)+struct.pack('>I',1<<20)+b'corvalis://auth');"
                  "print(s.recv(2))",
                  path});
    ASSERT_TRUE(client.waitForStarted());
    ASSERT_TRUE(
        tz::test::processEventsUntil([&] { return !log.filter("was ignored").isEmpty(); }, std::chrono::seconds(10)))
        << log.join('\n').toStdString();
    client.waitForFinished(5000);
    EXPECT_TRUE(received.isEmpty());
    // 1<<20 is 1048576: the log names the length the client stated, not the 15 bytes that came.
    EXPECT_TRUE(log.join('\n').contains("1048576 bytes"));
}

TEST(SingleInstance, TwoAppsOfOneUserMeetAndQuitRunsTheCleanUpOnceWhenAskedTwice) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    tz::test::TempDir root;
    AppProcess home(root.path());
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startListening(home, first));

    QProcess second;
    home.start(second, {"corvalis://auth?code=1&state=2"});
    // Blocking is fine here, unlike in the first test: the instance that answers is another
    // process and does not need this thread's event loop.
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    QString log;
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return drain(first, log).contains("an opened URL is handed over"); },
                                             std::chrono::seconds(10)))
        << log.toStdString();
    EXPECT_FALSE(log.contains("code=1")) << "callback URLs are never logged";

    // Two quit requests in a row: one clean-up, one normal end. The app is held
    // while both are sent, so the second cannot come after the clean-up is done
    // and the app is already ending (as a busy machine can make it).
    ::kill(first.processId(), SIGSTOP);
    ::kill(first.processId(), SIGTERM);
    ::kill(first.processId(), SIGINT);
    ::kill(first.processId(), SIGCONT);
    ASSERT_TRUE(first.waitForFinished(30000));
    // The last clean-up lines may be written just before the process ends, so the rest of stderr
    // is read after the exit and before the counts are taken.
    drain(first, log);
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // Counted rather than searched for: a second clean-up started by the SIGINT would give 2,
    // where a plain contains would still pass.
    EXPECT_EQ(log.count("quit clean-up started"), 1) << log.toStdString();
    EXPECT_EQ(log.count("quit clean-up finished"), 1) << log.toStdString();
}

// A display of its own without a tray host: the app stands in with a normal window.
class TraylessDisplay {
public:
    // With -displayfd 1, Xvfb picks a free display number itself and prints it on stdout once it
    // is ready. The line read here is thus both the name and the sign that clients may connect.
    // The wait also ends when the server dies, and number_ then stays empty.
    TraylessDisplay() {
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        if (server_.waitForStarted() && tz::test::processEventsUntil([this] {
                return server_.canReadLine() || server_.state() != QProcess::Running;
            }))
            number_ = QString::fromLatin1(server_.readLine()).trimmed();
    }
    ~TraylessDisplay() {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    // A printed number 5 becomes ":5". An empty name means that the server did not start, which
    // the test has to check before using it.
    QString name() const { return number_.isEmpty() ? QString() : QStringLiteral(":") + number_; }

private:
    QProcess server_;
    QString number_;
};

TEST(SingleInstance, QuitEndsTheAppThatStandsInWithAWindowAndShowsItsFirstNotice) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    // Declared before the app's QProcess, so it is destroyed after it: the app never loses its X
    // server while the test is still dealing with it.
    TraylessDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "a second X server could not start";
    tz::test::TempDir root;
    AppProcess home(root.path(), /*firstLaunch=*/true);
    QProcess app;
    auto env = home.environment();
    // Overrides the display of the test session, which may well have a tray host; the private one
    // has none.
    env.insert("DISPLAY", display.name());
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(appBinary(), {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitForSocket(home.socketPath()));
    // The notice shows 0.8 s after launch and waits for the user.
    tz::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(2000));
    // The condition above is never true, so the wait lasts its full 2 seconds, well past the 0.8
    // seconds of the notice. The app must have outlived that without a tray and with nobody
    // answering.
    ASSERT_EQ(app.state(), QProcess::Running);
    quitBySignal(app);  // also with a window that stands in for the tray
}

// A quit signal that comes while the app is still setting itself up (the
// instance socket exists, its windows and services do not yet) is carried out
// once it runs: the clean-up runs and the process exits normally.
TEST(SingleInstance, AQuitSignalDuringTheSetUpEndsTheAppCleanly) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    tz::test::TempDir root;
    AppProcess home(root.path());
    QProcess app;
    // The signal follows as soon as the socket file is seen. Any further wait here would let the
    // set-up finish, and the test would then only repeat an ordinary quit.
    ASSERT_NO_FATAL_FAILURE(startListening(home, app));
    quitBySignal(app);
}

TEST(SingleInstance, AStaleSocketOfACrashedRunIsReplaced) {
    tz::test::TempDir dir;
    const QString path = dir.file("instance");
    // A plain empty file stands for the leftover: the path is occupied, but nobody answers behind
    // it. The claim has to tell this from a live instance, which the second claim below meets at
    // the same path.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance instance(path);
    EXPECT_TRUE(instance.claim());
    SingleInstance later(path);
    EXPECT_FALSE(later.claim());
}

TEST(SingleInstance, TwoAppsLaunchedAtTheSameMomentEndWithOneRunning) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    // Which of the two launches wins depends on timing, so the race is run three times, with a
    // fresh home for each round.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        tz::test::TempDir root;
        AppProcess home(root.path());
        QProcess a, b;
        home.start(a);
        home.start(b);
        ASSERT_TRUE(a.waitForStarted());
        ASSERT_TRUE(b.waitForStarted());
        // One of the two hands over and ends; the other keeps running.
        ASSERT_TRUE(tz::test::processEventsUntil(
            [&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; },
            std::chrono::seconds(30)));
        // Either launch may win, so the roles are given out by state. Had both ended, a would
        // count as the ended one and b would fail the Running check below.
        QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
        QProcess& running = &ended == &a ? b : a;
        EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ended.exitCode(), 0) << "the later one reached the running app";
        ASSERT_TRUE(waitForSocket(home.socketPath()));
        EXPECT_EQ(running.state(), QProcess::Running);

        // A third launch meets the survivor; the socket was never removed under it.
        QProcess third;
        home.start(third, {"corvalis://auth?code=3&state=4"});
        ASSERT_TRUE(third.waitForFinished(30000));
        EXPECT_EQ(third.exitCode(), 0);
        // The first two launches carried no link, so the logged hand-over can only stem from the
        // third.
        QString log;
        EXPECT_TRUE(tz::test::processEventsUntil(
            [&] { return drain(running, log).contains("an opened URL is handed over"); }, std::chrono::seconds(10)))
            << log.toStdString();
        ::kill(running.processId(), SIGTERM);
        ASSERT_TRUE(running.waitForFinished(30000));
    }
}

TEST(SingleInstance, ALaterClaimLeavesTheLiveSocketInPlace) {
    tz::test::TempDir dir;
    const QString path = dir.file("instance");
    SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    QStringList received;
    first.onMessage = [&](const QString& message) { received << message; };
    {
        // The inner scope destroys the refused instance before the client connects. A destructor
        // that removed the socket file without owning it would make that connection fail.
        SingleInstance later(path);
        EXPECT_FALSE(later.claim());
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    // forward() blocks this thread, so the answer comes from a helper process.
    QProcess client;
    // The helper writes a message by hand: two big-endian 32-bit numbers, the second being the
    // byte length, 5 for "hello", and then the text itself.
    client.start(QStringLiteral("python3"),
                 {"-c",
                  "import socket,struct,sys;s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1]);"
                  "m=b'hello';s.sendall(struct.pack('>I',1)+struct.pack('>I',len(m))+m);print(s.recv(2))",
                  path});
    ASSERT_TRUE(client.waitForStarted());
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return !received.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(received, QStringList{"hello"});
    client.waitForFinished(5000);
}

TEST(SingleInstance, TakenArgumentsLeaveNothingInTheArgumentMemory) {
    // The argument block as the kernel lays it out: each string after the other.
    const char raw[] = "tavi-zorvik\0corvalis://auth?code=secret&state=1\0--flag\0";
    // Minus 1 drops the zero that the compiler adds to the literal; the written \0 after --flag
    // stays. The block is then 12 + 36 + 7 = 55 bytes long.
    QByteArray block(raw, sizeof raw - 1);
    std::vector<char*> argv;
    // Steps from string to string by length plus its zero: at is 0, 12, then 48, and stops at 55.
    // The pointers lead into block itself, so what takeArguments wipes through argv can be seen in
    // block.
    for (qsizetype at = 0; at < block.size(); at += qstrlen(block.constData() + at) + 1)
        argv.push_back(block.data() + at);
    ASSERT_EQ(argv.size(), 3u);
    const QStringList taken = SingleInstance::takeArguments(int(argv.size()), argv.data());
    EXPECT_EQ(taken, (QStringList{"corvalis://auth?code=secret&state=1", "--flag"}));
    EXPECT_EQ(QByteArray(argv[0]), "tavi-zorvik");
    EXPECT_FALSE(block.contains("secret"));
    // The program name and its zero fill the first 12 bytes and must survive. The 43 bytes after
    // them must all be zero, which also rules out that a length or a part of the flag remains.
    EXPECT_EQ(block.mid(12).count('\0'), block.size() - 12);
}

TEST(ApplicationBus, ALinkOpenedOverTheSessionBusReachesTheRunningApp) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay() && QDBusConnection::sessionBus().isConnected(),
                       "An X11 display and a session bus");
    const QString id = QString::fromLatin1(app::ApplicationBusService::kAppId);
    auto* bus = QDBusConnection::sessionBus().interface();
    // Were another copy holding the id, the calls below would reach that one and not the app
    // started here.
    ASSERT_FALSE(bus->isServiceRegistered(id).value()) << "no other copy holds the app id";
    tz::test::TempDir root;
    AppProcess home(root.path());
    QProcess app;
    home.start(app);
    ASSERT_TRUE(app.waitForStarted());
    // Waits for the bus name and not for the socket file, because the calls below find the app by
    // its name.
    ASSERT_TRUE(
        tz::test::processEventsUntil([&] { return bus->isServiceRegistered(id).value(); }, std::chrono::seconds(20)));
    QDBusInterface application(id, QString::fromLatin1(app::ApplicationBusService::kObjectPath),
                               "org.freedesktop.Application");
    const QDBusMessage opened = application.call("Open", QStringList{"corvalis://auth?code=77&state=5"}, QVariantMap{});
    EXPECT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
    QString log;
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return drain(app, log).contains("an opened URL is handed over"); },
                                             std::chrono::seconds(10)))
        << log.toStdString();
    EXPECT_FALSE(log.contains("code=77")) << "callback URLs are never logged";
    // An action name the app does not offer has to come back as an error, not as a silent success.
    const QDBusMessage action = application.call("ActivateAction", "nothing", QVariantList{}, QVariantMap{});
    EXPECT_EQ(action.type(), QDBusMessage::ErrorMessage);

    ::kill(app.processId(), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    // The bus drops the name only once it notices the closed connection, which can be a moment
    // after the process has ended.
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return !bus->isServiceRegistered(id).value(); }));
}

// The process of the built app whose environment names `root`; 0 when none runs.
pid_t appProcessUnder(const QString& root) {
    // The bus daemon starts the app in the activation test, so no QProcess knows its id and /proc
    // has to be searched. Entries that are not plain numbers are not processes and are passed
    // over.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        QFile cmdline("/proc/" + entry + "/cmdline"), environ("/proc/" + entry + "/environ");
        // A process can end between the listing and this line, and those of other users do not let
        // their environment be read. Both cases are skipped, not treated as errors.
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) continue;
        // The kernel ends each argument with a zero byte. Including it compares the whole program
        // path, so a binary whose path merely begins with the same text does not match.
        if (!cmdline.readAll().startsWith(appBinary().toUtf8() + '\0')) continue;
        if (environ.readAll().contains(("XDG_RUNTIME_DIR=" + root + "/runtime").toUtf8() + '\0')) return pid;
    }
    return 0;
}

TEST(ApplicationBus, OpeningALinkOverTheBusStartsTheAppThroughItsServiceFile) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    tz::test::TempDir root;
    AppProcess home(root.path());
    const QString id = QString::fromLatin1(app::ApplicationBusService::kAppId);
    // A bus of the test's own that activates services from one folder: the
    // app's service file as installing writes it, naming the built binary.
    QDir().mkpath(root.path() + "/services");
    QFile configured(qEnvironmentVariable("TZ_SOURCE_DIR") + "/packaging/" + id + ".service.in");
    ASSERT_TRUE(configured.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(configured.readAll());
    // The dot does not match a line break, so only the rest of the Exec line is replaced and the
    // other lines stay as they are in the template.
    text.replace(QRegularExpression("Exec=.*"), "Exec=" + appBinary());
    QFile service(root.path() + "/services/" + id + ".service");
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    service.write(text.toUtf8());
    // Closing writes out the buffered text; the daemon, started further down, must find the
    // complete file.
    service.close();
    const QString address = "unix:path=" + root.path() + "/bus";
    QFile config(root.path() + "/bus.conf");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QString(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%1</listen>
  <servicedir>%2/services</servicedir>
  <policy context="default">
    <allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/>
  </policy>
</busconfig>
)")
                     .arg(address, root.path())
                     .toUtf8());
    config.close();
    QProcess daemon;
    // The daemon passes its own environment on to the services it activates. Giving it the
    // environment of this home is what puts the app's files under root, and what lets
    // appProcessUnder recognise the process.
    auto env = home.environment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);  // the bus the started app joins
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // The daemon prints its address once it listens: the socket file alone comes
    // before that, and a connection made then is refused.
    daemon.start("dbus-daemon", {"--nofork", "--print-address", "--config-file=" + root.path() + "/bus.conf"});
    ASSERT_TRUE(daemon.waitForStarted());
    // The address may arrive in several pieces, so the output is collected until a whole line is
    // there.
    QByteArray printed;
    ASSERT_TRUE(tz::test::processEventsUntil([&] {
        printed += daemon.readAllStandardOutput();
        return printed.contains('\n');
    }, std::chrono::seconds(30))) << "the bus never said it listens";

    // Every check below runs to its end: the private connection is closed before the bus goes.
    [&] {
        // A failed ASSERT leaves only this lambda, so the disconnect and the end of the daemon
        // below still happen. The handle is also gone by then, before the connection is closed by
        // its name.
        QDBusConnection bus = QDBusConnection::connectToBus(address, "activation-test");
        ASSERT_TRUE(bus.isConnected());
        QDBusMessage open = QDBusMessage::createMethodCall(id, app::ApplicationBusService::kObjectPath,
                                                           "org.freedesktop.Application", "Open");
        // Nobody owns the id yet: the daemon keeps the message, starts the program named in the
        // service file and delivers it once the name is taken. The long limit of the call covers
        // that whole start.
        open << QStringList{"corvalis://auth?code=88&state=6"} << QVariantMap{};
        // The reply comes from the started app once its object received the link.
        const QDBusMessage reply = bus.call(open, QDBus::Block, 60000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_TRUE(QFileInfo::exists(home.socketPath())) << "the started app is the running instance";
        QString log;
        // The app is a child of the daemon and inherits its stderr, so its log lines are read from
        // the daemon's process.
        EXPECT_TRUE(tz::test::processEventsUntil(
            [&] { return drain(daemon, log).contains("an opened URL is handed over"); }, std::chrono::seconds(10)))
            << log.toStdString();
        EXPECT_FALSE(log.contains("code=88")) << "callback URLs are never logged";

        const pid_t app = appProcessUnder(root.path());
        ASSERT_NE(app, 0);
        ::kill(app, SIGTERM);
        // The app is not a child of this test and cannot be waited for directly. One that has
        // ended but is not yet collected by its parent has an empty cmdline, and so no longer
        // matches either.
        EXPECT_TRUE(
            tz::test::processEventsUntil([&] { return appProcessUnder(root.path()) == 0; }, std::chrono::seconds(30)));
    }();
    QDBusConnection::disconnectFromBus("activation-test");
    daemon.terminate();
    daemon.waitForFinished(5000);
}

class CorvalisAppTest : public tz::test::AppFixture {};

TEST_F(CorvalisAppTest, QuitAskedTwiceRunsTheCleanUpOnce) {
    app::AppState state(app::AppState::Services{});
    app::CorvalisApp lifecycle(state);
    int cleanUps = 0, quits = 0, ends = 0;
    lifecycle.endProcess = [&] { ++ends; };  // this test process goes on
    QObject::connect(&state, &app::AppState::terminationCleanupStarted, [&] { ++cleanUps; });
    QObject::connect(&lifecycle, &app::CorvalisApp::quitting, [&] { ++quits; });
    lifecycle.requestQuit();
    lifecycle.requestQuit();
    EXPECT_TRUE(lifecycle.terminationInProgress());
    EXPECT_EQ(cleanUps, 0) << "the request only defers; the clean-up runs on the event loop";
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return quits > 0; }));
    lifecycle.requestQuit();  // answered at once: nothing is scheduled again
    // Gives a wrongly scheduled second round the chance to run before the counts are taken;
    // without this turn of the loop it would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(cleanUps, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(ends, 1);
}

TEST_F(CorvalisAppTest, OnlySignInLinksAreHandedOverAfterTheCallAndOthersAreLoggedWithoutTheirContent) {
    app::AppState state(app::AppState::Services{});
    app::CorvalisApp lifecycle(state);
    QList<QUrl> opened;
    lifecycle.onOpenURL = [&](const QUrl& url) { opened << url; };
    const QString signIn = "corvalis://auth?state=x&token=secret1";
    // A sign-in link just over the limit: its size alone refuses it.
    const QString longLink = "corvalis://auth?token=" + QString(app::CorvalisApp::kMaxURLBytes, u'7');
    const struct {
        QString text;
        bool handedOver;
        const char* logged;
    } cases[] = {
        {signIn, true, nullptr},
        {"https://other.example/path?token=secret2", false, "not a corvalis sign-in link"},
        {"corvalis://settings?token=secret3", false, "not a corvalis sign-in link"},
        {"mailto:secret4@example.com", false, "not a corvalis sign-in link"},
        {"not a url secret5", false, "not a corvalis sign-in link"},
        {"", false, "not a corvalis sign-in link"},
        {longLink, false, "longer than a sign-in link may be"},
    };
    for (const auto& c : cases) {
        // Only the first 60 characters, as the last link is longer than kMaxURLBytes and would
        // flood the trace.
        SCOPED_TRACE(c.text.left(60).toStdString());
        QStringList log;
        tz::test::LogCapture capture(&log);
        opened.clear();
        lifecycle.handleURL(c.text);
        EXPECT_TRUE(opened.isEmpty()) << "handed over after the call returns";
        // For an accepted link 5000 ms is just the upper bound, as the wait ends with the
        // hand-over. For a refused one the time always runs out, so it is kept to 100 ms.
        tz::test::processEventsUntil([&] { return !opened.isEmpty(); },
                                     std::chrono::milliseconds(c.handedOver ? 5000 : 100));
        EXPECT_EQ(opened.size(), c.handedOver ? 1 : 0);
        if (c.logged) {
            EXPECT_EQ(log.filter(c.logged).size(), 1) << log.join('\n').toStdString();
        }
        for (const QString& line : log) {
            // The short links carry a text with "secret" and the long one a run of sevens, so
            // these two searches cover the content of the whole table.
            EXPECT_FALSE(line.contains("secret") || line.contains("7777")) << line.toStdString();
        }
    }
}

TEST_F(CorvalisAppTest, TheFirstLaunchNoticeShowsOnceShortlyAfterLaunch) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    app::AppState state(app::AppState::Services{});
    tz::test::ManualClock clock;
    int shown = 0;
    QString title;
    // A real timer, not one of the manual clock: showing the notice blocks inside clock.advance,
    // and only the notice's own event loop can still fire something that answers it.
    QTimer answer;  // answers the notice like a user would
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++shown;
            title = box->text();
            box->buttons().value(0)->click();
        }
    });
    answer.start();
    {
        app::CorvalisApp lifecycle(state, nullptr, clock);
        lifecycle.start();
        EXPECT_TRUE(Settings::hasShownFirstLaunchNotice()) << "stored before anything shows";
        // The edge is tested from both sides: at 0.79 s nothing shows, and the next 0.01 s makes
        // up the 0.8 s at which the notice is due.
        clock.advance(Seconds(0.79));
        EXPECT_EQ(shown, 0);
        clock.advance(Seconds(0.01));  // shows the notice and waits for its answer
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(title, "Tavi Zorvik is running");
    }
    // A second object on the same stored settings plays the next launch. The first is destroyed by
    // then, so a timer still pending would belong to this one.
    app::CorvalisApp again(state, nullptr, clock);
    again.start();
    EXPECT_EQ(clock.pendingTimers(), 0) << "no second notice is scheduled";
    clock.advance(Seconds(5));
    EXPECT_EQ(shown, 1);
}

// A picture of the whole display for a person to look at, in build-test/screenshots/.
void saveScreen(const QString& name) {
    const QString folder = qEnvironmentVariable("TZ_BINARY_DIR") + "/screenshots";
    QDir().mkpath(folder);
    // Window id 0 stands for the whole screen. The result of save is not checked, so a picture
    // that cannot be written does not fail a test.
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name);
}

TEST_F(CorvalisAppTest, TheFirstRunShowsTheNoticeOfTheSurfaceInTheThemesFont) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    // These fonts belong to the whole process, so they are kept here and put back at the end. The
    // checks after the change are EXPECTs, which do not leave the test early and skip that.
    const QFont appFont = QApplication::font();
    const QFont menuFont = QApplication::font("QMenu"), boxFont = QApplication::font("QMessageBox");
    const QFont tipFont = QToolTip::font();
    app::CorvalisApp::applyThemeFont();
    const QString family = TaviTheme::font(13).family();
    EXPECT_EQ(QApplication::font().family(), family);
    EXPECT_EQ(QApplication::font("QMenu").family(), family) << "the tray menu";
    EXPECT_EQ(QToolTip::font().family(), family) << "tool tips";

    for (const bool trayHost : {true, false}) {
        SCOPED_TRACE(trayHost ? "tray host" : "no tray host");
        // The round before has stored the notice as shown; without this reset the second round
        // would never bring it up.
        UserDefaults::shared().setBool(QString::fromLatin1(SettingsKey::hasShownFirstLaunchNotice), false);
        app::AppState state(app::AppState::Services{});
        tz::test::ManualClock clock;
        app::TrayItem tray(state);
        tray.setContent(new popover::PopoverShell(state, false));
        tray.show(trayHost);
        app::CorvalisApp lifecycle(state, nullptr, clock);
        lifecycle.hasTrayHost = [&] { return tray.usesTray(); };
        QString text, boxFamily;
        int ticks = 0;
        QTimer answer;  // looks at the notice once it is drawn, then answers it like a user would
        answer.setInterval(25);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Ticks count only while the box is open. The first 11 return here, and the twelfth,
            // about 12 × 25 = 300 ms in, goes on, which leaves the box time to be drawn before the
            // picture is taken.
            if (!box || ++ticks < 12) return;
            text = box->informativeText();
            boxFamily = box->font().family();
            saveScreen(trayHost ? "first-run-tray.png" : "first-run-no-tray.png");
            box->buttons().value(0)->click();
        });
        // Must run before the clock is advanced, since that call does not return until the notice
        // is answered.
        answer.start();
        lifecycle.start();
        clock.advance(Seconds(0.8));
        EXPECT_EQ(text, app::CorvalisApp::firstLaunchMessage(trayHost));
        EXPECT_EQ(boxFamily, family) << "the notice";
        tray.closeWindow();
    }
    QApplication::setFont(appFont);
    QApplication::setFont(menuFont, "QMenu");
    QApplication::setFont(boxFont, "QMessageBox");
    QToolTip::setFont(tipFont);
}

TEST(FirstLaunchNotice, TheTextDescribesTheSurfaceTheUserHas) {
    const QString tray = app::CorvalisApp::firstLaunchMessage(true);
    const QString standIn = app::CorvalisApp::firstLaunchMessage(false);
    EXPECT_TRUE(tray.contains("system tray, near the clock"));
    EXPECT_TRUE(standIn.contains("own small window"));
    EXPECT_TRUE(standIn.contains("Closing that window quits Tavi"));
    EXPECT_FALSE(standIn.contains("Look for Tavi's icon"));
    for (const QString& text : {tray, standIn}) EXPECT_EQ(text.count("\n\n"), 1) << "two paragraphs";
}

TEST(Startup, WithoutADisplayTheAppAndTheRunScriptSayWhyInOneSentenceAndDoNotCrash) {
    tz::test::TempDir root;
    AppProcess home(root.path());
    const QString sourceDir = qEnvironmentVariable("TZ_SOURCE_DIR");
    struct Case {
        const char* name;
        QString program;
        QStringList args;
        QString display;  // empty: unset
    };
    const Case cases[] = {
        {"app, no DISPLAY", appBinary(), {"corvalis://auth?state=1"}, {}},
        {"app, a display that does not answer", appBinary(), {}, ":97"},
        {"run script, no DISPLAY", "bash", {sourceDir + "/scripts/run"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = home.environment();
        // A platform set for the test run could let the app start without any X display, and the
        // refusal to be checked would never come.
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        if (c.display.isEmpty())
            env.remove("DISPLAY");
        else
            env.insert("DISPLAY", c.display);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(c.program, c.args);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "no crash, no core dump";
        EXPECT_EQ(process.exitCode(), 1);
        // The final line break is trimmed, so the two counts below work together: one finds a
        // second line, the other a second sentence on the same line.
        const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
        EXPECT_TRUE(err.startsWith("Tavi Zorvik needs an X11 or XWayland session")) << err.toStdString();
        EXPECT_EQ(err.count('\n'), 0) << "one sentence: " << err.toStdString();
        EXPECT_EQ(err.count(". "), 0) << err.toStdString();
    }
}
