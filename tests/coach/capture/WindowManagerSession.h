#pragma once

#include "support/RunTask.h"
#include "support/Services.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tz::test {

// Ends a child process of the test: politely first, then for sure.
inline void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

// A window manager for tests of focus, stacking and full-screen windows:
// openbox of the test's own unless one runs already; it stops with this object.
class WindowManagerSession {
public:
    ~WindowManagerSession() {
        if (process_) stopProcess(*process_);
    }

    // Starts openbox when no window manager runs; returns whether one runs then.
    bool ensure() {
        if (running()) return true;
        if (!process_) process_ = std::make_unique<QProcess>();
        process_->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!process_->waitForStarted()) return false;
        return processEventsUntil([] { return running(); }, std::chrono::seconds(10));
    }

    // A window manager announces itself on the root window; a stopped one may
    // leave the property behind, so its window must still exist.
    static bool running() {
        QByteArray out;
        if (!runProgram(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                        3000, &out))
            return false;
        const int at = out.indexOf("window id # ");
        if (at < 0) return false;
        const QByteArray id = out.mid(at + 12).trimmed();
        return runProgram(QStringLiteral("xprop"),
                          {QStringLiteral("-id"), QString::fromLatin1(id), QStringLiteral("_NET_WM_NAME")}, 3000);
    }

private:
    std::unique_ptr<QProcess> process_;
};

}  // namespace tz::test
