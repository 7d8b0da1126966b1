#pragma once

#include <QString>

#include <mutex>

namespace tz {

// A folder of the application's own under the user's data location
// ($XDG_DATA_HOME), which a test may move elsewhere. Safe to use from any thread.
class DataFolder {
public:
    explicit DataFolder(QString relativePath) : relativePath_(std::move(relativePath)) {}

    // The folder given for testing, else the data location + the relative path.
    QString path() const;
    // An empty folder restores the usual one.
    void setForTesting(const QString& folder);
    // Makes the folder and every missing parent, and returns its path. Throws
    // std::system_error with the system's reason when a folder cannot be made.
    QString create() const;

private:
    const QString relativePath_;
    mutable std::mutex mutex_;
    QString override_;
};

}  // namespace tz
