#include "core/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace tz {

QString DataFolder::path() const {
    {
        std::lock_guard lock(mutex_);
        if (!override_.isEmpty()) return override_;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(relativePath_);
}

QString DataFolder::create() const {
    const QString folder = path();
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QDir(folder).absolutePath()));
    // One level at a time, as mkdir -p does, so that the failing level's errno is the reason.
    for (qsizetype end = 1; end <= native.size(); ++end) {
        if (end < native.size() && native[end] != '/') continue;
        const QByteArray level = native.left(end);
        struct stat info {};
        if (::stat(level.constData(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        if (::mkdir(level.constData(), 0777) == 0) continue;
        int error = errno;
        // Made meanwhile by someone else is as good; a file in the way is not.
        if (error == EEXIST) {
            if (::stat(level.constData(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
            error = ENOTDIR;
        }
        throw std::system_error(error, std::generic_category(), QFile::decodeName(level).toStdString());
    }
    return folder;
}

void DataFolder::setForTesting(const QString& folder) {
    std::lock_guard lock(mutex_);
    override_ = folder;
}

}  // namespace tz
