#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

namespace tz::test {

// A notes folder that no file can be copied into, made one of three ways, with
// the reason the system gives. Root writes into a folder without write
// permission, so for root a read-only folder is a read-only mount instead.
// Where a way cannot be set up here (no right to mount), `skip` says why.
class UnwritableFolder {
public:
    enum class Kind { ParentIsAFile, Full, ReadOnly };

    UnwritableFolder(Kind kind, const QString& base) {
        switch (kind) {
        case Kind::ParentIsAFile: {
            QFile file(base + "/plain-file");
            if (file.open(QIODevice::WriteOnly)) file.write("a file where a folder should be");
            path = base + "/plain-file/Notes";
            reason = QString::fromLocal8Bit(std::strerror(ENOTDIR));
            break;
        }
        case Kind::Full:
            if (!mountTmpfs(base + "/full", 0)) return;
            path = mount_ + "/Notes";
            QDir().mkpath(path);
            fill(path + "/filler");
            reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
            break;
        case Kind::ReadOnly:
            if (::geteuid() == 0) {
                if (!mountTmpfs(base + "/read-only", MS_RDONLY)) return;
                path = mount_;
                reason = QString::fromLocal8Bit(std::strerror(EROFS));
            } else {
                path = base + "/read-only";
                QDir().mkpath(path);
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);  // 0500
                reason = QString::fromLocal8Bit(std::strerror(EACCES));
            }
            break;
        }
    }

    ~UnwritableFolder() {
        if (!mount_.isEmpty()) ::umount2(QFile::encodeName(mount_).constData(), MNT_DETACH);
        else if (!path.isEmpty() && QFileInfo(path).isDir())
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    QString path;    // the notes folder
    QString reason;  // what the system says when a copy into it fails
    QString skip;    // non-empty when this way could not be set up here

private:
    bool mountTmpfs(const QString& at, unsigned long flags) {
        QDir().mkpath(at);
        if (::geteuid() != 0) {
            skip = "mounting a small file system for the test needs root";
            return false;
        }
        if (::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", flags | MS_NOSUID | MS_NODEV,
                    "size=16k,mode=0700") != 0) {
            skip = QString("cannot mount a small file system for the test: ") + std::strerror(errno);
            return false;
        }
        mount_ = at;
        return true;
    }

    // Writes into `file` until the file system is full.
    static void fill(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return;
        const QByteArray block(1024, 'f');
        while (f.write(block) == block.size() && f.flush()) {
        }
    }

    QString mount_;
};

}  // namespace tz::test
