// CPU cost of recording a meeting: this process's CPU time while the
// microphone and the desktop's output are captured and written to their
// tracks, against the same process idling for the same time, in total and per
// thread (sound server callbacks, the recording's writer thread, …).
//
//   tz_capture_bench [--seconds N] [--mic-sink NAME]
//
// Needs a running sound server with a default input and output (the one of
// scripts/test, or the desktop's). While it records, `paplay` plays speech-like
// noisy tones into the default output and into the sink behind the virtual
// microphone (--mic-sink, "micsrc_sink" as scripts/test makes it), so that both
// tracks carry real audio for the encoder.

#include "audio/AudioLevelMonitor.h"
#include "audio/MeetingRecorder.h"
#include "core/TempRoot.h"
#include "platform/linux/PulseAudioSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <random>
#include <type_traits>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs a task to its end on this thread's event loop.
template <typename T>
T await(QCoro::Task<T> task) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    auto drive = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
            } else {
                value.emplace(co_await std::move(t));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    drive(std::move(task));
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// CPU seconds of each live thread of this process, by thread id, with its name.
struct ThreadTimes {
    QMap<QString, QPair<QString, double>> byId;  // id -> (name, seconds)
};

ThreadTimes threadTimes() {
    ThreadTimes times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const QString& id : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/self/task/" + id + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0) continue;
        const QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13) continue;
        // Fields after the name: state is 0, utime 11 and stime 12.
        times.byId[id] = {name, (fields[11].toDouble() + fields[12].toDouble()) / tick};
    }
    return times;
}

// Per thread name: CPU seconds spent between two samples.
QMap<QString, double> spentByName(const ThreadTimes& before, const ThreadTimes& after) {
    QMap<QString, double> spent;
    for (auto it = after.byId.begin(); it != after.byId.end(); ++it) {
        const double start = before.byId.contains(it.key()) ? before.byId[it.key()].second : 0.0;
        spent[it.value().first] += it.value().second - start;
    }
    return spent;
}

// A 16-bit mono WAV of a tone with some noise.
void writeWav(const QString& path, double seconds, double frequency = 440.0) {
    const int rate = 48000;
    const auto frames = static_cast<quint32>(seconds * rate);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    auto u32 = [&](quint32 v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file.write("RIFF");
    u32(36 + frames * 2);
    file.write("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    file.write("data");
    u32(frames * 2);
    QByteArray data(static_cast<int>(frames * 2), Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(data.data());
    // A tone whose loudness moves like speech, with noise: the encoder works as on a real meeting.
    std::mt19937 noise(static_cast<unsigned>(frequency));
    std::normal_distribution<double> hiss(0.0, 1500.0);
    for (quint32 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.0 * t);
        out[i] = static_cast<qint16>(std::clamp(
            8000 * envelope * std::sin(2 * std::numbers::pi * frequency * t) + hiss(noise), -32000.0, 32000.0));
    }
    file.write(data);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 60;
    const QStringList args = app.arguments();
    const int at = static_cast<int>(args.indexOf("--seconds"));
    if (at >= 0 && at + 1 < args.size()) seconds = args[at + 1].toDouble();
    QString micSink = QStringLiteral("micsrc_sink");
    const int sinkAt = static_cast<int>(args.indexOf("--mic-sink"));
    if (sinkAt >= 0 && sinkAt + 1 < args.size()) micSink = args[sinkAt + 1];

    QTemporaryDir dir;
    tz::TempRoot::setOverrideForTesting(dir.filePath("root"));
    const QString wav = dir.filePath("tone.wav");
    writeWav(wav, seconds + 10);
    const QString micWav = dir.filePath("voice.wav");
    writeWav(micWav, seconds + 10, 220.0);

    auto audio = std::make_shared<tz::platform::PulseAudioSystem>();
    tz::AudioLevelMonitor monitor(audio);
    tz::MeetingRecorder recorder(audio, nullptr);

    // Idle: the process with its event loop and nothing captured.
    runFor(2);
    double before = cpuSeconds();
    runFor(seconds);
    const double idle = (cpuSeconds() - before) / seconds;

    QProcess player, micPlayer;
    player.start("paplay", {wav});
    micPlayer.start("paplay", {"--device=" + micSink, micWav});
    await(monitor.start());
    const auto started = await(recorder.start(&monitor));
    runFor(2);  // past the null sink's lead-in
    const ThreadTimes threadsBefore = threadTimes();
    before = cpuSeconds();
    runFor(seconds);
    const double recording = (cpuSeconds() - before) / seconds;
    const QMap<QString, double> perThread = spentByName(threadsBefore, threadTimes());

    QElapsedTimer stopTimer;
    stopTimer.start();
    const double stopCpuBefore = cpuSeconds();
    const auto result = await(recorder.stop(&monitor));
    const double stopCpu = cpuSeconds() - stopCpuBefore;
    const qint64 stopMs = stopTimer.elapsed();
    player.kill();
    player.waitForFinished();
    micPlayer.kill();
    micPlayer.waitForFinished();
    monitor.stop();

    std::printf("recorded %.0f s (system audio %s), upload %lld bytes, %d s\n", seconds,
                started.systemAudio ? "on" : "off", static_cast<long long>(QFile(result.filePath).size()),
                result.durationSec);
    std::printf("CPU idle:      %.2f %% of one core\n", idle * 100);
    std::printf("CPU recording: %.2f %% of one core\n", recording * 100);
    std::printf("beyond idle:   %.2f %% of one core\n", (recording - idle) * 100);
    std::printf("stop and mix:  %lld ms wall, %.2f s CPU\n", static_cast<long long>(stopMs), stopCpu);
    std::printf("per thread while recording (%% of one core):\n");
    for (auto it = perThread.begin(); it != perThread.end(); ++it)
        if (it.value() > 0) std::printf("  %-20s %6.2f\n", qPrintable(it.key()), it.value() / seconds * 100);
    QFile::remove(result.filePath);  // not handed on: without this, cleanup would keep it for recovery
    recorder.cleanup();
    tz::TempRoot::setOverrideForTesting({});
    return 0;
}
