/*
 * Finds, freezes and replaces sound servers, so that tests can see how a client copes. The first
 * part picks out the session's server processes in /proc and stops them through a separate shell,
 * with this process frozen too if wanted. The second part runs a private PulseAudio or PipeWire in
 * its own directory, with a null sink named ownsink and a microphone, ownmic, that carries what
 * the sink plays. Each step of its start waits until the one before can be seen to work, since
 * later programs and modules depend on it.
 */
#include "support/SoundServers.h"

#include "support/Services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <functional>

#include <unistd.h>

namespace tz::test {

namespace {

// The entries of environ are separated by NUL bytes, and the prefix is 16 characters long:
// "XDG_RUNTIME_DIR=/run/a" gives "/run/a". An unreadable file or a missing variable gives an empty
// result.
QByteArray runtimeDirOf(qint64 pid) {
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& entry : environ.readAll().split('\0'))
        if (entry.startsWith("XDG_RUNTIME_DIR=")) return entry.mid(16);
    return {};
}

QString pidList(const std::vector<qint64>& pids) {
    QStringList ids;
    for (qint64 pid : pids) ids << QString::number(pid);
    return ids.join(' ');
}

// Sleeps between tries without running Qt events, so `done` must not depend on the event loop. The
// limit is checked only between tries; a slow `done` can overrun it.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(50);
    }
    return true;
}

}  // namespace

bool soundServerIsPipeWire() {
    QByteArray info;
    return runProgram(QStringLiteral("pactl"), {QStringLiteral("info")}, 5000, &info) && info.contains("on PipeWire");
}

std::vector<qint64> soundServerProcesses() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QStringList names{"pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"};
    std::vector<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly)) continue;
        if (!names.contains(QString::fromUtf8(comm.readAll().trimmed()))) continue;
        // The runtime directory tells this session's servers from those of another session or of
        // an OwnSoundServer. Without XDG_RUNTIME_DIR here, nothing matches and the list is empty.
        if (!runtime.isEmpty() && runtimeDirOf(pid) == runtime) pids.push_back(pid);
    }
    return pids;
}

// Blocks until the processes run again. The shell has to be another process because a stopped one
// cannot continue itself. For pids 12 and 34 and 3 seconds it stops "12 34", sleeps 3 and
// continues "12 34".
void stopProcessesFor(const std::vector<qint64>& pids, bool withSelf, double seconds) {
    std::vector<qint64> all = pids;
    if (withSelf) all.push_back(getpid());
    if (all.empty()) return;
    const QString list = pidList(all);
    // A shell of its own stops and continues them all, this process among them.
    QProcess stopper;
    stopper.start(QStringLiteral("sh"),
                  {"-c", QStringLiteral("sleep 0.2; kill -STOP %1; sleep %2; kill -CONT %1").arg(list).arg(seconds)});
    stopper.waitForStarted(5000);
    stopper.waitForFinished(static_cast<int>(seconds * 1000) + 30000);
}

std::optional<DesktopStop> stopDesktopFor(const std::vector<qint64>& servers, const std::vector<qint64>& players,
                                          const QStringList& sinks, double seconds) {
    std::vector<qint64> still = servers;
    // This process is frozen with the servers, and continued with them before the sinks are
    // probed.
    still.push_back(getpid());
    // Each sink plays a half second of silence (96000 bytes of float zeros)
    // until it lasts at least 0.4 s: the sink's catch-up is over.
    QString probes;
    // A sink that is still catching up swallows the half second faster than real time, so the
    // probe is repeated, at most 100 times. A failing pacat ends the probes of that sink.
    for (const QString& sink : sinks)
        probes += QStringLiteral(
                      "n=0; while [ $n -lt 100 ]; do n=$((n+1)); a=$(date +%s%N); "
                      "head -c 96000 /dev/zero | pacat --raw --format=float32le --rate=48000 --channels=1 "
                      "--latency-msec=40 --device=%1 || break; "
                      "[ $(( ($(date +%s%N) - a) / 1000000 )) -ge 400 ] && break; done; ")
                      .arg(sink);
    // Here %1 is the players and %2 the servers with this process. The players stay stopped until
    // the probes are over, so they do not play into the catch-up. The shell prints the time just
    // before the stop and the time just before the players continue.
    const QString script = QStringLiteral("sleep 0.2; s=$(date +%s%N); kill -STOP %1 %2; sleep %3; kill -CONT %2; "
                                          "%4c=$(date +%s%N); kill -CONT %1; echo \"$s $c\"")
                               .arg(pidList(players), pidList(still))
                               .arg(seconds)
                               .arg(probes);
    QProcess stopper;
    stopper.start(QStringLiteral("sh"), {"-c", script});
    // The 90 s beyond the stop leave room for the probes.
    if (!stopper.waitForStarted(5000) || !stopper.waitForFinished(static_cast<int>(seconds * 1000) + 90000))
        return std::nullopt;
    // The shell tells wall-clock nanoseconds; they are dated on the steady clock from now.
    const auto steadyNow = std::chrono::steady_clock::now();
    const auto wallNow = std::chrono::system_clock::now().time_since_epoch();
    const QStringList times = QString::fromLatin1(stopper.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
    if (times.size() != 2) return std::nullopt;
    const auto onSteady = [&](const QString& wallNanoseconds) {
        const auto wall = std::chrono::nanoseconds(wallNanoseconds.trimmed().toLongLong());
        // Takes the stamp's age from the steady time: one made 3 s before `wallNow` becomes
        // `steadyNow` minus 3 s. This holds only if the wall clock is not set in between.
        return steadyNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(wallNow - wall);
    };
    return DesktopStop{onSteady(times[0]), onSteady(times[1])};
}

OwnSoundServer::OwnSoundServer(Kind kind, const QString& dir) : kind_(kind), dir_(dir) {
    QDir().mkpath(dir_);
    // Only the owner may enter the directory, which holds the server's sockets.
    QFile::setPermissions(dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

OwnSoundServer::~OwnSoundServer() {
    kill();
    if (bus_) {
        bus_->kill();
        bus_->waitForFinished(5000);
    }
}

bool OwnSoundServer::available(Kind kind) {
    if (kind == Kind::PulseAudio) return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
    for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) return false;
    return true;
}

// The address must agree with where each server puts its socket: PulseAudio is given the path in
// start(), and pipewire-pulse uses pulse/native under its runtime directory.
QString OwnSoundServer::server() const {
    return kind_ == Kind::PulseAudio ? "unix:" + dir_ + "/native" : "unix:" + dir_ + "/pulse/native";
}

// The private directories and the removed PULSE_SERVER keep the program away from the desktop's
// own server. The returned pointer is borrowed: processes_ owns the process, and kill() destroys
// it.
QProcess* OwnSoundServer::launch(const QString& program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir_);
    env.insert("XDG_STATE_HOME", dir_ + "/state");
    env.insert("XDG_CONFIG_HOME", dir_ + "/config");
    env.remove("PULSE_SERVER");
    env.remove("DISPLAY");
    // Off the session bus, where the desktop's sound server holds the names.
    if (busAddress_.isEmpty())
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    else
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(dir_ + "/" + QFileInfo(program).fileName() + ".log", QIODevice::Append);
    process->start(program, args);
    if (!process->waitForStarted(5000)) return nullptr;
    processes_.push_back(std::move(process));
    return processes_.back().get();
}

bool OwnSoundServer::pactlCall(const QStringList& args, QByteArray* output) const {
    return runProgram(QStringLiteral("pactl"), QStringList{"-s", server()} + args, 5000, output);
}

// Can be called again after kill(), which leaves the message bus running, so the bus and its
// address are used again.
bool OwnSoundServer::start() {
    QDir().mkpath(dir_ + "/state");
    QDir().mkpath(dir_ + "/config");
    if (kind_ == Kind::PulseAudio) {
        if (!launch("pulseaudio", {"--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native",
                                   "--load=module-null-sink sink_name=ownsink rate=48000 channels=1",
                                   "--load=module-remap-source master=ownsink.monitor source_name=ownmic"}))
            return false;
        if (!waitFor([this] { return pactlCall({"info"}); }, 10000)) return false;
    } else {
        if (!bus_) {
            bus_ = std::make_unique<QProcess>();
            bus_->start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                        "--address=unix:path=" + dir_ + "/bus"});
            // The daemon prints its address once it listens. It must be read before the first
            // launch(), which puts it in the environment of each program.
            if (!bus_->waitForStarted(5000) || !bus_->waitForReadyRead(5000)) return false;
            busAddress_ = QString::fromUtf8(bus_->readLine().trimmed());
        }
        if (!launch("pipewire", {})) return false;
        // WirePlumber and pipewire-pulse are clients of PipeWire, so its socket must exist before
        // they start.
        if (!waitFor([this] { return QFile::exists(dir_ + "/pipewire-0"); }, 10000)) return false;
        if (!launch("wireplumber", {}) || !launch("pipewire-pulse", {})) return false;
        QByteArray info;
        if (!waitFor([&] { return pactlCall({"info"}, &info) && info.contains("on PipeWire"); }, 10000)) return false;
        if (!pactlCall({"load-module", "module-null-sink", "sink_name=ownsink", "rate=48000", "channels=1"}))
            return false;
        if (!addMicrophone()) return false;
    }
    QByteArray sources;
    // The source has to be listed before it can be made the default below.
    if (!waitFor([&] { return pactlCall({"list", "short", "sources"}, &sources) && sources.contains("ownmic"); },
                 10000))
        return false;
    return pactlCall({"set-default-source", "ownmic"}) && pactlCall({"set-default-sink", "ownsink"});
}

// Kills outright, without a chance to clean up, in the reverse of the launch order. The message
// bus stays up until the destructor.
void OwnSoundServer::kill() {
    // pipewire-pulse and WirePlumber first, as a crash of the whole server leaves them.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        (*it)->kill();
        (*it)->waitForFinished(5000);
    }
    processes_.clear();
}

bool OwnSoundServer::removeMicrophone() {
    QByteArray modules;
    if (!pactlCall({"list", "short", "modules"}, &modules)) return false;
    for (const QByteArray& line : modules.split('\n'))
        if (line.contains("module-remap-source") && line.contains("ownmic"))
            if (!pactlCall({"unload-module", QString::fromUtf8(line.split('\t').value(0))})) return false;
    QByteArray sources;
    // With no such module loaded, this succeeds at once as long as the source is absent.
    return waitFor([&] { return pactlCall({"list", "short", "sources"}, &sources) && !sources.contains("ownmic"); },
                   10000);
}

// Needs ownsink to exist, since the microphone is made from that sink's monitor. Returns once the
// source is listed, so a caller can record from it straight away.
bool OwnSoundServer::addMicrophone() {
    if (!pactlCall({"load-module", "module-remap-source", "master=ownsink.monitor", "source_name=ownmic",
                    "channels=1"}))
        return false;
    QByteArray sources;
    return waitFor([&] { return pactlCall({"list", "short", "sources"}, &sources) && sources.contains("ownmic"); },
                   10000);
}

}  // namespace tz::test
