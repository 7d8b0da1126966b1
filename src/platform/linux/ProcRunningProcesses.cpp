#include "platform/linux/ProcRunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace tz::platform {

namespace {

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    return file.read(64 * 1024);
}

// The state letter of a `stat` line: after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
char stateOf(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size()) return 0;
    return stat.at(close + 2);
}

std::optional<uint> ownerOf(const QString& folder) {
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) return std::nullopt;
    return uint(info.st_uid);
}

}  // namespace

ProcRunningProcesses::ProcRunningProcesses(QString procRoot) : root_(std::move(procRoot)) {}

RunningProcess ProcRunningProcesses::read(const QString& folder, qint64 pid, std::optional<uint> owner) const {
    RunningProcess p;
    p.pid = pid;
    p.uid = owner;
    p.zombie = stateOf(readSmallFile(folder + QStringLiteral("/stat"))) == 'Z';
    if (p.zombie) return p;
    QString target = QFile::symLinkTarget(folder + QStringLiteral("/exe"));
    // A program file replaced while it runs shows as "(deleted)".
    if (target.endsWith(QLatin1String(" (deleted)"))) target.chop(10);
    if (!target.isEmpty()) p.executable = QFileInfo(target).fileName();
    QByteArray line = readSmallFile(folder + QStringLiteral("/cmdline"));
    if (line.endsWith('\0')) line.chop(1);
    if (!line.isEmpty()) {
        for (const QByteArray& argument : line.split('\0')) p.arguments << QString::fromLocal8Bit(argument);
    }
    return p;
}

RunningProcess ProcRunningProcesses::self() const {
    const qint64 pid = ::getpid();
    return read(root_ + QLatin1Char('/') + QString::number(pid), pid, uint(::getuid()));
}

QList<RunningProcess> ProcRunningProcesses::all() const {
    const uint me = ::getuid();
    QList<RunningProcess> list;
    const QStringList names = QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || pid <= 0) continue;
        const QString folder = root_ + QLatin1Char('/') + name;
        const std::optional<uint> owner = ownerOf(folder);
        if (!owner) continue;  // gone meanwhile
        if (*owner != me) {
            RunningProcess other;
            other.pid = pid;
            other.uid = owner;
            list << other;
            continue;
        }
        list << read(folder, pid, owner);
    }
    return list;
}

}  // namespace tz::platform
