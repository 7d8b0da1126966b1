// CPU cost of recording a meeting: this process's CPU time while the
// microphone and the desktop's output are captured and written to their
// tracks, against the same process idling for the same time.
//
//   tz_capture_bench [--seconds N]
//
// Needs a running sound server with a default input and output (the one of
// scripts/test, or the desktop's). While it records, `paplay` plays a tone into
// the default output so that the system track carries real audio.

#include "audio/AudioLevelMonitor.h"
#include "audio/MeetingRecorder.h"
#include "core/TempRoot.h"
#include "platform/linux/PulseAudioSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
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

// A 16-bit mono WAV of a tone with some noise.
void writeWav(const QString& path, double seconds) {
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
    for (quint32 i = 0; i < frames; ++i)
        out[i] = static_cast<qint16>(8000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
    file.write(data);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 60;
    const QStringList args = app.arguments();
    const int at = static_cast<int>(args.indexOf("--seconds"));
    if (at >= 0 && at + 1 < args.size()) seconds = args[at + 1].toDouble();

    QTemporaryDir dir;
    tz::TempRoot::setOverrideForTesting(dir.filePath("root"));
    const QString wav = dir.filePath("tone.wav");
    writeWav(wav, seconds + 10);

    auto audio = std::make_shared<tz::platform::PulseAudioSystem>();
    tz::AudioLevelMonitor monitor(audio);
    tz::MeetingRecorder recorder(audio, nullptr);

    // Idle: the process with its event loop and nothing captured.
    runFor(2);
    double before = cpuSeconds();
    runFor(seconds);
    const double idle = (cpuSeconds() - before) / seconds;

    QProcess player;
    player.start("paplay", {wav});
    await(monitor.start());
    const auto started = await(recorder.start(&monitor));
    runFor(2);  // past the null sink's lead-in
    before = cpuSeconds();
    runFor(seconds);
    const double recording = (cpuSeconds() - before) / seconds;

    QElapsedTimer stopTimer;
    stopTimer.start();
    const double stopCpuBefore = cpuSeconds();
    const auto result = await(recorder.stop(&monitor));
    const double stopCpu = cpuSeconds() - stopCpuBefore;
    const qint64 stopMs = stopTimer.elapsed();
    player.kill();
    player.waitForFinished();
    monitor.stop();

    std::printf("recorded %.0f s (system audio %s), upload %lld bytes, %d s\n", seconds,
                started.systemAudio ? "on" : "off", static_cast<long long>(QFile(result.filePath).size()),
                result.durationSec);
    std::printf("CPU idle:      %.2f %% of one core\n", idle * 100);
    std::printf("CPU recording: %.2f %% of one core\n", recording * 100);
    std::printf("beyond idle:   %.2f %% of one core\n", (recording - idle) * 100);
    std::printf("stop and mix:  %lld ms wall, %.2f s CPU\n", static_cast<long long>(stopMs), stopCpu);
    QFile::remove(result.filePath);  // not handed on: without this, cleanup would keep it for recovery
    recorder.cleanup();
    tz::TempRoot::setOverrideForTesting({});
    return 0;
}
