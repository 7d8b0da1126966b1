#include "autocomplete/CompetingAutocomplete.h"
#include "platform/linux/ProcRunningProcesses.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tz;
using namespace tz::test;
using platform::RunningProcess;

namespace {

const QString kBoosterScript = QStringLiteral("/usr/share/ibus-typing-booster/engine/main.py");

const platform::FileIdentity kThisProgram{2049, 917'504};

RunningProcess process(qint64 pid, std::optional<uint> uid, QString executable, QStringList arguments,
                       bool zombie = false, std::optional<platform::FileIdentity> program = std::nullopt) {
    return {pid, uid, zombie, std::move(executable), std::move(arguments), program};
}

RunningProcess booster(qint64 pid, std::optional<uint> uid, bool zombie = false) {
    return process(pid, uid, QStringLiteral("python3.11"),
                   {QStringLiteral("/usr/bin/python3"), kBoosterScript, QStringLiteral("--ibus")}, zombie);
}

TEST(CompetingAutocomplete, FindsOnlyLiveCompetitorsOfThisUser) {
    const RunningProcess self =
        process(4000, 1000u, QStringLiteral("tavi-zorvik"), {QStringLiteral("tavi-zorvik")}, false, kThisProgram);
    struct Case {
        const char* what;
        QList<RunningProcess> others;
        std::optional<QString> found;
    };
    const QList<Case> cases{
        {"nothing else runs", {}, std::nullopt},
        {"the engine of this user", {booster(5100, 1000u)}, QStringLiteral("Typing Booster")},
        {"the engine under another prefix, with interpreter options",
         {process(5101, 1000u, QStringLiteral("python3.11"),
                  {QStringLiteral("python3"), QStringLiteral("-s"),
                   QStringLiteral("/opt/ibus/share/ibus-typing-booster/engine/main.py")})},
         QStringLiteral("Typing Booster")},
        {"the engine of another user", {booster(5102, 1001u)}, std::nullopt},
        {"an engine that exited and waits for its parent", {booster(5103, 1000u, true)}, std::nullopt},
        {"an entry that could not be read", {process(5104, std::nullopt, {}, {})}, std::nullopt},
        {"another Python program", {process(5105, 1000u, QStringLiteral("python3.11"),
                                            {QStringLiteral("python3"), QStringLiteral("/home/u/main.py")})},
         std::nullopt},
        {"a second copy of this app", {process(5106, 1000u, QStringLiteral("tavi-zorvik"), {}, false, kThisProgram)},
         QStringLiteral("another copy of this app")},
        {"the same program file under another name",
         {process(5109, 1000u, QStringLiteral("tz-old"), {}, false, kThisProgram)}, QStringLiteral("another copy of this app")},
        {"another build of this app, another program file of the same name",
         {process(5110, 1000u, QStringLiteral("tavi-zorvik"), {}, false, platform::FileIdentity{2049, 917'505})},
         std::nullopt},
        {"a copy run by another user", {process(5107, 1001u, QStringLiteral("tavi-zorvik"), {}, false, kThisProgram)},
         std::nullopt},
        {"this process itself", {self}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompetingAutocomplete::find(QList<RunningProcess>{self} + c.others, self), c.found) << c.what;
    }
    // A process whose program could not be read is no copy of one whose program is unknown too.
    const RunningProcess blind = process(4000, 1000u, {}, {});
    EXPECT_EQ(CompetingAutocomplete::find({blind, process(5108, 1000u, QStringLiteral("tavi-zorvik"), {})}, blind),
              std::nullopt);
}

// The entry of `pid` in the process table, once `wanted` holds for it (other
// test programs, copies of this one among them, may run meanwhile: only this entry counts).
std::optional<RunningProcess> entryOnceShown(qint64 pid, const std::function<bool(const std::optional<RunningProcess>&)>& wanted) {
    std::optional<RunningProcess> entry;
    const bool shown = processEventsUntil([&] {
        entry.reset();
        for (const RunningProcess& p : platform::ProcRunningProcesses().all()) {
            if (p.pid == pid) entry = p;
        }
        return wanted(entry);
    });
    EXPECT_TRUE(shown) << "pid " << pid;
    return entry;
}

TEST(ProcRunningProcesses, SeesTheEngineASecondCopyAndAZombie) {
    const platform::ProcRunningProcesses table;
    const RunningProcess self = table.self();
    EXPECT_EQ(self.pid, qint64(::getpid()));
    EXPECT_EQ(self.uid, uint(::getuid()));
    EXPECT_EQ(self.executable, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_FALSE(self.zombie);
    const auto competitor = [&](const std::optional<RunningProcess>& entry) {
        return entry ? CompetingAutocomplete::find({self, *entry}, self) : std::nullopt;
    };

    // The engine as its launcher runs it: an interpreter with the engine's script.
    TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("ibus-typing-booster/engine")));
    const QString script = dir.file(QStringLiteral("ibus-typing-booster/engine/main.py"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("read line\n");  // waits for its input to close
    }
    QProcess engine;
    engine.start(QStringLiteral("/bin/sh"), {script, QStringLiteral("--ibus")});
    ASSERT_TRUE(engine.waitForStarted());
    const qint64 enginePid = engine.processId();
    const auto running = entryOnceShown(enginePid, [&](const std::optional<RunningProcess>& p) {
        return p && p->arguments == QStringList{QStringLiteral("/bin/sh"), script, QStringLiteral("--ibus")};
    });
    ASSERT_TRUE(running);
    EXPECT_EQ(running->uid, self.uid);
    EXPECT_FALSE(running->executable.isEmpty());
    EXPECT_EQ(competitor(running), QStringLiteral("Typing Booster"));
    engine.closeWriteChannel();
    ASSERT_TRUE(engine.waitForFinished());
    EXPECT_EQ(competitor(entryOnceShown(enginePid, [](const auto& p) { return !p.has_value(); })), std::nullopt);

    // Another program file under this program's name (another build of the app): no copy.
    const QString copy = dir.file(self.executable);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
    QProcess second;
    second.start(copy, {QStringLiteral("600")});
    ASSERT_TRUE(second.waitForStarted());
    const auto otherBuild = entryOnceShown(second.processId(), [&](const auto& p) { return p && p->program; });
    ASSERT_TRUE(otherBuild);
    EXPECT_EQ(otherBuild->executable, self.executable);
    EXPECT_EQ(competitor(otherBuild), std::nullopt);
    second.kill();
    ASSERT_TRUE(second.waitForFinished());

    // The same program file running again (a child that keeps this process's image): a second copy.
    ASSERT_TRUE(self.program);
    const pid_t twin = ::fork();
    ASSERT_GE(twin, 0);
    if (twin == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto twinEntry = entryOnceShown(twin, [](const auto& p) { return p && p->program; });
    EXPECT_EQ(competitor(twinEntry), QStringLiteral("another copy of this app"));
    ::kill(twin, SIGKILL);
    int twinStatus = 0;
    ::waitpid(twin, &twinStatus, 0);

    // A child that exited and is not collected yet is a zombie, and no competitor.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    const auto zombie = entryOnceShown(child, [](const auto& p) { return p && p->zombie; });
    EXPECT_EQ(competitor(zombie), std::nullopt);
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace
