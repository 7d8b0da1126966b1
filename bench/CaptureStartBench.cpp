// How much audio a recording loses at its start on a busy machine. The
// microphone and the desktop's output play one tone throughout; each round
// starts the microphone and, once it delivers, a recording as the app does
// (both tracks from one origin), records a few seconds and measures how far
// into each track the tone begins: for the microphone that lead-in is audio
// lost; the meeting audio's stream opens at the start, so its loss is the
// lead-in beyond the time its first block took. With --load N, N busy
// processes keep the processors loaded meanwhile.
//
//   tz_capture_start_bench [--rounds N] [--load N] [--mic-sink NAME]
//
// Needs a running sound server with a default input and output (the one of
// scripts/test, whose virtual microphone records the sink "micsrc_sink").

#include "audio/AudioDecoder.h"
#include "audio/AudioLevelMonitor.h"
#include "audio/RecordingWriter.h"
#include "audio/SystemAudioRecorder.h"
#include "platform/linux/PulseAudioSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

using namespace tz;

namespace {

QCoro::Task<void> drive(QCoro::Task<void> task, bool* done, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Runs a task to its end on this thread's event loop.
void await(QCoro::Task<void> task) {
    bool done = false;
    std::exception_ptr error;
    drive(std::move(task), &done, &error);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (error) std::rethrow_exception(error);
}

void runFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// Seconds from the file's start to the first sample of the tone.
double leadIn(const QString& file) {
    const int rate = 16000;
    const auto samples = AudioDecoder::readAll(file, rate);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 0.05f) return double(i) / rate;
    return double(samples.size()) / rate;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 10, load = 0;
    QString micSink = QStringLiteral("micsrc_sink");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--rounds") rounds = args[++i].toInt();
        else if (args[i] == "--load") load = args[++i].toInt();
        else if (args[i] == "--mic-sink") micSink = args[++i];
    }
    QTemporaryDir dir;
    // One long tone into the default output and into the microphone's sink.
    const int rate = 48000;
    std::vector<float> tone(static_cast<std::size_t>(rate) * (rounds * 8 + 20));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
    QFile raw(dir.filePath("tone.raw"));
    if (!raw.open(QIODevice::WriteOnly)) return 1;
    raw.write(reinterpret_cast<const char*>(tone.data()), qint64(tone.size() * sizeof(float)));
    raw.close();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QString& sink : {QStringLiteral("@DEFAULT_SINK@"), micSink}) {
        auto player = std::make_unique<QProcess>();
        player->start("pacat", {"--raw", "--format=float32le", "--rate=48000", "--channels=1", "--device=" + sink,
                                raw.fileName()});
        player->waitForStarted(5000);
        processes.push_back(std::move(player));
    }
    for (int i = 0; i < load; ++i) {
        auto busy = std::make_unique<QProcess>();
        busy->start("sh", {"-c", "while :; do :; done"});
        busy->waitForStarted(5000);
        processes.push_back(std::move(busy));
    }
    runFor(2000);  // the tone reaches the sound server

    auto audio = std::make_shared<platform::PulseAudioSystem>();
    std::vector<double> mic, system;
    for (int round = 0; round < rounds; ++round) {
        AudioLevelMonitor monitor(audio);
        SystemAudioRecorder recorder(audio);
        // When the meeting audio's stream delivers its first block.
        auto firstBlock = std::make_shared<std::atomic<std::int64_t>>(0);
        recorder.setOnPCM([firstBlock](const float*, std::size_t, int) {
            std::int64_t expected = 0;
            firstBlock->compare_exchange_strong(
                expected, std::chrono::steady_clock::now().time_since_epoch().count());
        });
        try {
            // The microphone runs before the recording, as in the app: the
            // recording starts once it delivers.
            double level = 0;
            monitor.onLevel = [&level](double value) { level = value; };
            await(monitor.start());
            QElapsedTimer waited;
            waited.start();
            while (level < 0.1 && waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            monitor.onLevel = nullptr;
            const auto origin = std::chrono::steady_clock::now();
            auto writer = std::make_shared<RecordingWriter>();
            const QString micFile = dir.filePath(QStringLiteral("mic-%1.m4a").arg(round));
            const QString systemFile = dir.filePath(QStringLiteral("system-%1.m4a").arg(round));
            monitor.startRecording(micFile, origin, writer);
            await(recorder.start(systemFile, origin, writer));
            runFor(3000);
            const auto micDone = monitor.stopRecording();
            std::optional<QString> systemDone;
            bool done = false;
            std::exception_ptr error;
            auto stopping = [](SystemAudioRecorder* r, std::optional<QString>* out) -> QCoro::Task<void> {
                *out = co_await r->stop();
            };
            drive(stopping(&recorder, &systemDone), &done, &error);
            while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            monitor.stop();
            // The meeting audio's stream opens at the start: what it lost is the
            // silence before its audio beyond the time its first block took.
            const double opened =
                firstBlock->load() == 0
                    ? 0.0
                    : std::chrono::duration<double>(std::chrono::steady_clock::duration(firstBlock->load()) -
                                                    origin.time_since_epoch())
                          .count();
            if (micDone) mic.push_back(leadIn(*micDone));
            if (systemDone) system.push_back(std::max(0.0, leadIn(*systemDone) - opened));
            std::printf("round %d: microphone lost %.3f s, meeting audio lost %.3f s at the start (its stream "
                        "delivered after %.3f s)\n",
                        round + 1, mic.empty() ? -1.0 : mic.back(), system.empty() ? -1.0 : system.back(), opened);
        } catch (const std::exception& e) {
            std::printf("round %d failed: %s\n", round + 1, e.what());
        }
    }
    for (auto& process : processes) {
        process->kill();
        process->waitForFinished(5000);
    }
    double loads[3] = {};
    if (getloadavg(loads, 3) < 1) loads[0] = -1;
    std::printf("audio lost at the start over %d rounds (extra load %d, load average %.1f): microphone median %.3f s, "
                "max %.3f s; meeting audio median %.3f s, max %.3f s\n",
                rounds, load, loads[0], percentile(mic, 0.5), percentile(mic, 1.0), percentile(system, 0.5),
                percentile(system, 1.0));
    return 0;
}
