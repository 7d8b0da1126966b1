#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tz::test {

inline QString appBinary() {
    return qEnvironmentVariable("TZ_BINARY_DIR") + QStringLiteral("/src/tavi-zorvik");
}

// The built app with a home of its own: private runtime and config folders,
// the first-launch notice already shown, and its lifecycle log lines on.
class AppProcess {
public:
    explicit AppProcess(const QString& root, bool firstLaunch = false) : root_(root) {
        for (const char* dir : {"runtime", "config/tavi-zorvik", "data"}) QDir().mkpath(root + "/" + dir);
        QFile::setPermissions(root + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile settings(root + "/config/tavi-zorvik/settings.json");
        if (!firstLaunch && !settings.exists() && settings.open(QIODevice::WriteOnly))
            settings.write(R"({"hasShownFirstLaunchNotice": true, "startAtLoginDefaultPending": false})");
    }
    QProcessEnvironment environment() const {
        auto env = QProcessEnvironment::systemEnvironment();
        // The sound server's socket lives in the test session's runtime folder, not the app's.
        if (!env.contains("PULSE_SERVER") && env.contains("XDG_RUNTIME_DIR"))
            env.insert("PULSE_SERVER", "unix:" + env.value("XDG_RUNTIME_DIR") + "/pulse/native");
        env.insert("XDG_RUNTIME_DIR", root_ + "/runtime");
        env.insert("XDG_CONFIG_HOME", root_ + "/config");
        env.insert("XDG_DATA_HOME", root_ + "/data");
        env.insert("QT_LOGGING_RULES", "team.zorvik.corvalis.lifecycle=true;team.zorvik.corvalis.app-state=true");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }
    void start(QProcess& process, const QStringList& args = {}) const {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(appBinary(), args);
    }
    QString socketPath() const { return root_ + "/runtime/tavi-zorvik/instance"; }

private:
    QString root_;
};

}  // namespace tz::test
