// A meeting survives the end of the process that records it: a process killed
// with SIGKILL, or told to quit with SIGTERM, in the middle of a recording
// leaves its work folder, and the next launch of the app mixes it into the
// notes folder and says so on a card.
#include "../audio/AudioFileTestSignals.h"
#include "../audio/devices/TonePlayer.h"

#include "audio/AudioDecoder.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

// Tones are synthesised at kRate for the sound server; the finished mix is decoded at kUploadRate,
// so sample positions in the checks at the end of the test count in sixteenths of a millisecond.
constexpr int kRate = 48000;
constexpr int kUploadRate = 16000;

// A home of its own: private runtime, cache, config and data folders, a notes
// folder, and the first-launch notice already shown.
class Home {
public:
    // The settings file is closed when the constructor ends, so its contents are on disk before
    // start() can launch a program that reads them.
    Home() {
        for (const char* dir : {"runtime", "cache", "config/tavi-zorvik", "data", "notes"})
            QDir().mkpath(root_.file(dir));
        // The runtime folder must belong to its owner alone, as the XDG base directory rules
        // demand; mkpath() leaves wider access under a usual umask.
        for (const char* dir : {"runtime", "cache"})
            QFile::setPermissions(root_.file(dir),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile settings(root_.file("config/tavi-zorvik/settings.json"));
        if (settings.open(QIODevice::WriteOnly))
            settings.write(QJsonDocument(QJsonObject{{"hasShownFirstLaunchNotice", true},
                                                     {"startAtLoginDefaultPending", false},
                                                     {"outputDirectoryPath", notes()}})
                               .toJson());
    }
    // Both the recorder and the app are started through here with the same Home. The shared cache
    // and data folders are what let the second process find what the first one left.
    void start(QProcess& process, const QString& program) const {
        auto env = QProcessEnvironment::systemEnvironment();
        // The sound server's socket stays where the session has it.
        if (!env.contains("PULSE_SERVER"))
            env.insert("PULSE_SERVER", "unix:" + env.value("XDG_RUNTIME_DIR") + "/pulse/native");
        // Replaced only after PULSE_SERVER was built from the session's own value: /run/user/1000
        // gives unix:/run/user/1000/pulse/native. In the other order the address would point into
        // the private folder, where no sound server listens.
        env.insert("XDG_RUNTIME_DIR", root_.file("runtime"));
        env.insert("XDG_CACHE_HOME", root_.file("cache"));
        env.insert("XDG_CONFIG_HOME", root_.file("config"));
        env.insert("XDG_DATA_HOME", root_.file("data"));
        // A leak report at exit would turn the exit code non-zero, and the SIGTERM case expects 0.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        process.setProcessEnvironment(env);
        // Standard output carries the helper's "recording" line and standard error the log;
        // merged, log text could come before the prefix the test looks for.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program);
    }
    QString notes() const { return root_.file("notes"); }
    QString recovered() const { return root_.file("data/Tavi Zorvik/Recovered Recordings"); }

private:
    TempDir root_;
};

QString binary(const QString& relative) {
    return qEnvironmentVariable("TZ_BINARY_DIR") + "/" + relative;
}

// Empty when ffprobe fails or prints something that is not a number. With csv=p=0 the output is
// the bare value, such as "12.345000" and a newline, which trimmed() removes before the
// conversion.
std::optional<double> probedDuration(const QString& file) {
    QByteArray out;
    if (!runProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, 10000,
                    &out))
        return std::nullopt;
    bool ok = false;
    const double seconds = out.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

struct Case {
    const char* name;
    int signal;
    double seconds;  // recorded before the signal
};

class RecordingCrashTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecordingCrashTest, TheNextLaunchRecoversTheMeeting) {
    TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    const Case c = GetParam();
    Home home;

    QProcess recorder, app;
    // Runs on every way out of the test, a failed ASSERT included. The guards are declared after
    // the processes and Home, so they are destroyed first, while the references are valid and the
    // folders still exist.
    struct Stop {
        QProcess& process;
        ~Stop() {
            if (process.state() == QProcess::NotRunning) return;
            process.kill();
            process.waitForFinished(10000);
        }
    } stopRecorder{recorder}, stopApp{app};
    home.start(recorder, binary("tests/app/tz_recording_helper"));
    QByteArray out;
    // Output is gathered because a line can arrive in pieces. The wait also ends when the helper
    // exits, so a failed start shows at the next check and not after 30 s.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            out += recorder.readAllStandardOutput();
            return out.contains('\n') || recorder.state() == QProcess::NotRunning;
        },
        30s))
        << recorder.readAllStandardError().toStdString();
    ASSERT_TRUE(out.startsWith("recording ")) << out.toStdString() << recorder.readAllStandardError().toStdString();
    // Skips the 10 characters of "recording ", which leaves the path of the work folder.
    const QString workDir = QString::fromUtf8(out.mid(10).trimmed());
    const auto began = std::chrono::steady_clock::now();

    // Both voices throughout, the microphone's and the desktop's.
    processEventsFor(1500ms);
    TonePlayer player;
    player.play({{"meet", tone(1000, c.seconds, kRate)}, {"micsrc_sink", tone(440, c.seconds, kRate)}});
    // The condition is never true, so this just keeps events running for the time left. The lead
    // and the time spent in play() count: after 1.6 s of a 5 s case, 3.4 s remain.
    processEventsUntil([] { return false; },
                       std::chrono::milliseconds(int(c.seconds * 1000)) -
                           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 began));
    // Taken right before the signal, as the reference for both duration limits below.
    const double recorded =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::kill(recorder.processId(), c.signal);
    ASSERT_TRUE(recorder.waitForFinished(30000));
    // SIGKILL cannot be handled, so only the SIGTERM case has an exit code worth checking.
    if (c.signal == SIGTERM) {
        EXPECT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();
    }
    ASSERT_TRUE(QFileInfo(workDir).isDir()) << "the recording's folder is left for the next launch";
    ASSERT_TRUE(QFileInfo::exists(workDir + "/mic.m4a"));
    // Tracks are written in fragments: even those of a killed process can be read.
    ASSERT_TRUE(probedDuration(workDir + "/mic.m4a").has_value());
    ASSERT_TRUE(probedDuration(workDir + "/system.m4a").has_value());

    // The next launch of the app.
    home.start(app, binary("src/tavi-zorvik"));
    QString log;
    // Each read empties the pipe, so the text is collected in log; the read after the app's exit
    // adds what was written in between.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            log += QString::fromUtf8(app.readAllStandardError());
            return log.contains("Tavi Zorvik closed during this recording") || app.state() == QProcess::NotRunning;
        },
        60s))
        << log.toStdString();
    app.terminate();
    app.waitForFinished(30000);
    log += QString::fromUtf8(app.readAllStandardError());
    EXPECT_FALSE(QFileInfo::exists(workDir)) << "nothing is left to recover twice";

    const QStringList audio = QDir(home.notes()).entryList({"Meeting * (audio).m4a"}, QDir::Files);
    ASSERT_EQ(audio.size(), 1) << log.toStdString();
    const QString file = home.notes() + "/" + audio[0];
    EXPECT_TRUE(log.contains("audio saved as " + audio[0] + " in your notes folder.")) << log.toStdString();
    const auto duration = probedDuration(file);
    ASSERT_TRUE(duration);
    // A kill loses at most the last fragment of each track.
    EXPECT_LE(*duration, recorded + 1.0);
    // For 20 s recorded before SIGKILL the mix may last 16 to 21 s; for 5 s before SIGTERM, 4 to 6
    // s.
    EXPECT_GE(*duration, recorded - (c.signal == SIGKILL ? 4.0 : 1.0));
    const auto mixed = AudioDecoder::readAll(file, kUploadRate);
    // Halfway through the file both tones should sound: in a 20 s mix that is sample 160000,
    // measured over 3200 samples or 0.2 s. Finding both frequencies shows that both tracks went
    // into the mix.
    const std::size_t mid = mixed.size() / 2;
    EXPECT_GT(tonePower(mixed, 440, kUploadRate, mid, kUploadRate / 5), 0.001);
    EXPECT_GT(tonePower(mixed, 1000, kUploadRate, mid, kUploadRate / 5), 0.001);
}

// The last argument names the cases, so a failure is reported with /killed or /terminated and not
// with an index.
INSTANTIATE_TEST_SUITE_P(Signals, RecordingCrashTest,
                         ::testing::Values(Case{"killed", SIGKILL, 20.0}, Case{"terminated", SIGTERM, 5.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
