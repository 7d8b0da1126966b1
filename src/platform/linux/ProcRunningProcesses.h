#pragma once

#include "platform/RunningProcesses.h"

namespace tz::platform {

// Reads the process table under /proc: the owner from each process folder,
// the state from `stat`, the program file (its name and identity) from the
// `exe` link and the command line from `cmdline`.
class ProcRunningProcesses final : public RunningProcesses {
public:
    explicit ProcRunningProcesses(QString procRoot = QStringLiteral("/proc"));
    RunningProcess self() const override;
    QList<RunningProcess> all() const override;

private:
    RunningProcess read(int rootFd, const QByteArray& name, qint64 pid, std::optional<uint> owner) const;

    QString root_;
};

}  // namespace tz::platform
