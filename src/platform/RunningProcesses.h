#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tz::platform {

// A file as the system tells files apart, whatever its name or path.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One process of the system, as far as it could be read.
struct RunningProcess {
    qint64 pid = 0;
    std::optional<uint> uid;  // its owner; nothing when it could not be read
    bool zombie = false;      // exited, not yet collected by its parent
    QString executable;       // file name of its program image ("" when unreadable)
    QStringList arguments;    // its command line, argv[0] first (empty when unreadable)
    std::optional<FileIdentity> program;  // its program file; nothing when unreadable
};

// The processes running on this computer. Reading may take a few milliseconds.
class RunningProcesses {
public:
    virtual ~RunningProcesses() = default;
    // This process.
    virtual RunningProcess self() const = 0;
    // Every process, this one included. The executable and the arguments are
    // read for the processes of this process's owner only.
    virtual QList<RunningProcess> all() const = 0;
};

}  // namespace tz::platform
