// Times the meeting audio encoder against the ffmpeg command line doing the
// same job: two 48 kHz mono tracks mixed to 16 kHz mono AAC at 32 kbit/s.
//
//   tz_meeting_audio_bench [--seconds N] [--dir PATH] [--all-cores]
//
// By default it makes one hour of audio per track and pins itself (and the
// ffmpeg it starts) to one CPU core.

#include "audio/AudioDecoder.h"
#include "audio/AudioFileWriter.h"
#include "audio/MeetingAudioEncoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Writes one mono track of a sine at the given frequency with faint noise over it. The seed fixes
// the noise, so a rerun feeds both encoders the same samples, and different seeds keep the two
// tracks' noise apart. Samples are made a block of at most one second at a time: an hour at once
// would be 172.8 million floats, about 690 MB.
void writeTrack(const QString& path, double frequency, double seconds, unsigned seed) {
    constexpr int kRate = 48000;
    tz::AudioFileWriter writer(path, {kRate, 1, 64000});
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> block(kRate);
    const auto total = static_cast<std::size_t>(seconds * kRate);
    double phase = 0;
    const double step = 2 * std::numbers::pi * frequency / kRate;
    for (std::size_t done = 0; done < total;) {
        // The last block may be short: 2.5 s is 120000 samples, written as 48000, 48000 and 24000.
        const std::size_t n = std::min<std::size_t>(block.size(), total - done);
        for (std::size_t i = 0; i < n; ++i) {
            block[i] = 0.3f * float(std::sin(phase)) + noise(random);
            phase += step;
        }
        // Dropping whole turns leaves the sine unbroken across blocks and keeps the phase small,
        // so adding the tiny step loses no precision. At 440 Hz a full block adds about 2765
        // radians, which would otherwise pile up over the track.
        phase = std::fmod(phase, 2 * std::numbers::pi);
        writer.append(block.data(), n);
        done += n;
    }
    writer.finish();
}

// Counts only children that have ended and been waited for, summed since this process began. A
// caller therefore takes the difference of two readings, the second after the child has finished.
double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of all threads in this process, so work the encoder does off the main
// thread is counted too.
double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The tracks and output are taken by value so that they live in the coroutine across the await.
// The loop and error are pointers into the caller, which must stay alive until the loop quits. An
// exception is handed over through the error pointer, because the caller doesn't await this task.
QCoro::Task<void> runEncode(QStringList tracks, QString output, QEventLoop* loop, std::exception_ptr* error) {
    try {
        co_await tz::MeetingAudioEncoder::encode(tracks, output);
    } catch (...) {
        *error = std::current_exception();
    }
    // Reached after success and failure alike, otherwise a failed encode would leave the caller's
    // loop running forever.
    loop->quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 3600;
    QString dirPath;
    bool allCores = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (args[i] == "--dir" && i + 1 < args.size())
            dirPath = args[++i];
        else if (args[i] == "--all-cores")
            allCores = true;
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--dir PATH] [--all-cores]\n", argv[0]);
            return 2;
        }
    }
    // Threads and processes started from here on inherit this mask, so it has to be set before the
    // encoder and ffmpeg start.
    if (!allCores) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(sched_getcpu(), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
    }
    // Deleted with its contents when main returns; the audio files outlast the run only with
    // --dir.
    QTemporaryDir scratch;
    const QString dir = dirPath.isEmpty() ? scratch.path() : dirPath;
    QDir().mkpath(dir);
    const QString mic = dir + "/mic.m4a", system = dir + "/system.m4a";
    const QString ours = dir + "/upload.m4a", theirs = dir + "/upload-cli.m4a";

    try {
        QElapsedTimer timer;
        timer.start();
        writeTrack(mic, 440, seconds, 1);
        writeTrack(system, 1000, seconds, 2);
        std::printf("made two %.0f s tracks of 48 kHz mono in %.1f s\n", seconds, timer.elapsed() / 1000.0);

        std::exception_ptr error;
        QEventLoop loop;  // sleeps while the encoder works: the main thread takes no CPU from it
        const double cpuBefore = selfCpuSeconds();
        timer.restart();
        runEncode({mic, system}, ours, &loop, &error);
        loop.exec();
        const double oursWall = timer.elapsed() / 1000.0;
        const double oursCpu = selfCpuSeconds() - cpuBefore;
        // Rethrown only after both clocks are read; the handler below then reports it and the exit
        // code is 1.
        if (error) std::rethrow_exception(error);

        const double childBefore = childCpuSeconds();
        // The wall time includes starting the ffmpeg process.
        timer.restart();
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start("ffmpeg", {"-nostdin",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-y",
                                "-threads",
                                "1",
                                "-filter_complex_threads",
                                "1",
                                "-i",
                                mic,
                                "-i",
                                system,
                                "-filter_complex",
                                "[0:a][1:a]amix=inputs=2:duration=longest:normalize=0,aresample=16000,"
                                "aformat=channel_layouts=mono",
                                "-c:a",
                                "aac",
                                "-b:a",
                                "32k",
                                "-ar",
                                "16000",
                                "-ac",
                                "1",
                                theirs});
        // Waits without a time limit, as a long track can outlast the default 30 seconds. It also
        // collects the child, which the CPU reading below depends on.
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed (is it installed?)\n");
            return 1;
        }
        const double cliWall = timer.elapsed() / 1000.0;
        const double cliCpu = childCpuSeconds() - childBefore;

        const double oursLength = tz::AudioDecoder::probe(ours).durationSeconds;
        const double cliLength = tz::AudioDecoder::probe(theirs).durationSeconds;
        std::printf("audio: %.0f s per track; upload lengths: ours %.2f s, ffmpeg %.2f s\n", seconds, oursLength,
                    cliLength);
        std::printf("MeetingAudioEncoder: %.2f s wall, %.2f s CPU, %.0fx real time\n", oursWall, oursCpu,
                    seconds / oursWall);
        std::printf("ffmpeg command line: %.2f s wall, %.2f s CPU, %.0fx real time\n", cliWall, cliCpu,
                    seconds / cliWall);
        // Above 1 means the encoder was faster: 24 s for ffmpeg against 12 s gives 2.00.
        std::printf("ratio (ffmpeg / ours, wall): %.2f%s\n", cliWall / oursWall, allCores ? "" : " (one core)");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
