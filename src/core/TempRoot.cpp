/*
 * Picks a per-user root folder and checks that it is private before handing it out. One mutex
 * guards the override, which replaces both default roots when set. Each request for a root repeats
 * the folder check, so a root deleted in the meantime is made again. Work folders and file paths
 * build on path() and add a UUID.
 */
#include "core/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tz::TempRoot {
namespace {

QMutex& lock() {
    static QMutex m;
    return m;
}

QString& overrideRoot() {
    static QString root;
    return root;
}

QString defaultRoot() {
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) cache = QDir::homePath() + "/.cache";
    // ensurePrivateDirectory() makes one level only, so the parent has to exist by then.
    QDir().mkpath(cache);
    return cache + "/tavi-zorvik";
}

QString defaultRuntimeRoot() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + "/tavi-zorvik";
    // The uid keeps users apart in a shared temp directory: uid 1000 gets "tavi-zorvik-1000".
    return QDir::tempPath() + "/tavi-zorvik-" + QString::number(getuid());
}

void ensurePrivateDirectory(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw TempRootError("Could not create the temporary folder " + dir.toStdString() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(native.constData(), &st) != 0)
        throw TempRootError("Could not inspect the temporary folder " + dir.toStdString());
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw TempRootError("The temporary folder " + dir.toStdString() +
                            " belongs to another user or is not a folder");
    // Only a folder open to others needs the change: 0755 & 077 is 055, while 0700 & 077 is 0.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw TempRootError("The temporary folder " + dir.toStdString() + " cannot be made private");
}

}  // namespace

QString path() {
    QMutexLocker guard(&lock());
    const QString root = overrideRoot().isEmpty() ? defaultRoot() : overrideRoot();
    ensurePrivateDirectory(root);
    return root;
}

QString runtimePath() {
    QMutexLocker guard(&lock());
    const QString root = overrideRoot().isEmpty() ? defaultRuntimeRoot() : overrideRoot();
    ensurePrivateDirectory(root);
    return root;
}

QString makeWorkFolder(const QString& prefix) {
    const QString dir = path() + "/" + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ensurePrivateDirectory(dir);
    return dir;
}

QString uniqueFilePath(const QString& prefix, const QString& suffix) {
    return path() + "/" + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix;
}

bool createPrivateFile(const QString& filePath) {
    // O_NOFOLLOW refuses a path that is itself a symbolic link. The mode given to open() applies
    // to new files only, hence the fchmod() for one that already existed.
    const int fd =
        ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

void setOverrideForTesting(const QString& root) {
    QMutexLocker guard(&lock());
    overrideRoot() = root;
}

}  // namespace tz::TempRoot
