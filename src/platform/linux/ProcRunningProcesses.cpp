#include "platform/linux/ProcRunningProcesses.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace tz::platform {

namespace {

// The start of a small file below `dir`, read with plain system calls (the table
// is read every few seconds: no buffered file objects per process).
QByteArray readSmallFile(int dir, const QByteArray& path, qsizetype limit) {
    const int fd = ::openat(dir, path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray data;
    std::array<char, 4096> buffer{};
    while (data.size() < limit) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        data.append(buffer.data(), n);
    }
    ::close(fd);
    return data.left(limit);
}

// The state letter of a `stat` line: after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
char stateOf(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size()) return 0;
    return stat.at(close + 2);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

ProcRunningProcesses::ProcRunningProcesses(QString procRoot) : root_(std::move(procRoot)) {}

RunningProcess ProcRunningProcesses::read(int rootFd, const QByteArray& name, qint64 pid,
                                          std::optional<uint> owner) const {
    RunningProcess p;
    p.pid = pid;
    p.uid = owner;
    p.zombie = stateOf(readSmallFile(rootFd, name + "/stat", 1024)) == 'Z';
    if (p.zombie) return p;
    const QByteArray exe = name + "/exe";
    // The program file itself: the link resolves to it even when it was replaced or removed.
    struct stat file {};
    if (::fstatat(rootFd, exe.constData(), &file, 0) == 0) p.program = FileIdentity{quint64(file.st_dev), quint64(file.st_ino)};
    std::array<char, 4096> target{};
    const ssize_t length = ::readlinkat(rootFd, exe.constData(), target.data(), target.size() - 1);
    if (length > 0) {
        QString path = QFile::decodeName(QByteArray(target.data(), length));
        // A program file replaced while it runs shows as "(deleted)".
        if (path.endsWith(QLatin1String(" (deleted)"))) path.chop(10);
        p.executable = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    QByteArray line = readSmallFile(rootFd, name + "/cmdline", 64 * 1024);
    if (line.endsWith('\0')) line.chop(1);
    if (!line.isEmpty()) {
        for (const QByteArray& argument : line.split('\0')) p.arguments << QString::fromLocal8Bit(argument);
    }
    return p;
}

RunningProcess ProcRunningProcesses::self() const {
    const qint64 pid = ::getpid();
    std::unique_ptr<DIR, DirCloser> root(::opendir(QFile::encodeName(root_).constData()));
    if (!root) return RunningProcess{pid, uint(::getuid()), false, {}, {}, std::nullopt};
    return read(::dirfd(root.get()), QByteArray::number(pid), pid, uint(::getuid()));
}

QList<RunningProcess> ProcRunningProcesses::all() const {
    const uint me = ::getuid();
    QList<RunningProcess> list;
    std::unique_ptr<DIR, DirCloser> root(::opendir(QFile::encodeName(root_).constData()));
    if (!root) return list;
    const int rootFd = ::dirfd(root.get());
    while (const dirent* entry = ::readdir(root.get())) {
        const QByteArray name(entry->d_name);
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || pid <= 0) continue;
        struct stat folder {};
        if (::fstatat(rootFd, entry->d_name, &folder, 0) != 0) continue;  // gone meanwhile
        const uint owner = uint(folder.st_uid);
        if (owner != me) {
            RunningProcess other;
            other.pid = pid;
            other.uid = owner;
            list << other;
            continue;
        }
        list << read(rootFd, name, pid, owner);
    }
    return list;
}

}  // namespace tz::platform
