#include "core/DataFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace tz {

QString DataFolder::path() const {
    {
        std::lock_guard lock(mutex_);
        if (!override_.isEmpty()) return override_;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(relativePath_);
}

void DataFolder::setForTesting(const QString& folder) {
    std::lock_guard lock(mutex_);
    override_ = folder;
}

}  // namespace tz
