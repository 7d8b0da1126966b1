#pragma once

#include <QProcess>
#include <QString>

namespace tz::test {

// Another program (parecord) that records from the virtual microphone until it
// goes, as a call app would.
class OtherRecorder {
public:
    OtherRecorder() {
        process_.start(QStringLiteral("parecord"),
                       {QStringLiteral("--device=virtmic"), QStringLiteral("--raw"), QStringLiteral("/dev/null")});
        process_.waitForStarted(5000);
    }
    ~OtherRecorder() { stop(); }
    OtherRecorder(const OtherRecorder&) = delete;
    OtherRecorder& operator=(const OtherRecorder&) = delete;

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill(), process_.waitForFinished(2000);
    }

private:
    QProcess process_;
};

}  // namespace tz::test
