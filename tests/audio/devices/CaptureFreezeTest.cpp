// A recording through a frozen app and a stopped desktop: the test process is
// stopped (SIGSTOP) for longer than the sound server's buffer holds, alone or
// together with the sound server and the players, as a hung app or a closed
// lid does. Both tracks play a time code (one tone per second, each second its
// own frequency, from a player process of its own); afterwards every second in
// the files must be the one captured then, the lost time must be one gap and be
// told to the user.
#include "../AudioFileTestSignals.h"

#include "audio/AudioDecoder.h"
#include "audio/AudioLevelMonitor.h"
#include "audio/RecordingWriter.h"
#include "audio/SystemAudioRecorder.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/SoundServers.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr int kFileRate = 16000;
constexpr int kCodes = 12;  // distinct seconds of the time code

double codeFrequency(int second) {
    return 400.0 + 100.0 * (second % kCodes);
}

// Second k of the code: its tone for 0.9 s, then 0.1 s of silence.
std::vector<float> timeCode(int seconds) {
    std::vector<float> out;
    for (int k = 0; k < seconds; ++k) {
        const auto part = concat({tone(codeFrequency(k), 0.9, kRate, 0.3f), silence(0.1, kRate)});
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A player in a process of its own (not stopped with the test), playing raw
// 48 kHz mono floats into a sink.
class ExternalPlayer {
public:
    ExternalPlayer(const QString& file, const QString& sink) {
        process_.start("pacat", {"--raw", "--format=float32le", "--rate=48000", "--channels=1", "--device=" + sink,
                                 "--latency-msec=40", file});
    }
    ~ExternalPlayer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    qint64 pid() const { return process_.processId(); }
    bool started() { return process_.waitForStarted(5000); }

private:
    QProcess process_;
};

struct TrackReading {
    QString name;        // the track's file name
    double seconds = 0;  // length of the file
    int right = 0;       // seconds of code where they belong
    int wrong = 0;       // seconds of code somewhere else
    int silent = 0;      // seconds without code
    int rightSince = 0;  // of `right`, those placed from `since` on
    QString misplaced;   // which seconds, as "k→found"
};

constexpr double kStep = 0.05;  // resolution of the code's alignment

// The code heard in each half second of the file, every kStep: its second (mod
// kCodes), or -1 for none.
std::vector<int> hearCode(const std::vector<float>& samples) {
    std::vector<int> heard;
    const std::size_t count = kFileRate / 2;
    const auto step = static_cast<std::size_t>(kStep * kFileRate);
    for (std::size_t from = 0; from + count <= samples.size(); from += step) {
        int best = -1;
        double bestPower = 0.002;
        for (int code = 0; code < kCodes; ++code) {
            const double power = tonePower(samples, codeFrequency(code), kFileRate, from, count);
            if (power > bestPower) {
                bestPower = power;
                best = code;
            }
        }
        heard.push_back(best);
    }
    return heard;
}

// Reads the time code back. The code's second k belongs at `start` + k on the
// file's timeline (before `pauseAt`; after it, `pauseFor` later); `start` is
// the alignment (within the first 8 s) that puts the most seconds in place, so
// a start that was cut does not shift the reading.
TrackReading readTrack(const QString& file, double pauseAt = 1e9, double pauseFor = 0, double since = 1e9) {
    const auto samples = AudioDecoder::readAll(file, kFileRate);
    const auto heard = hearCode(samples);
    const auto read = [&](double start) {
        TrackReading reading;
        reading.seconds = double(samples.size()) / kFileRate;
        for (int k = 0;; ++k) {
            double at = start + k;
            if (at >= pauseAt) at += pauseFor;
            const auto index = static_cast<std::size_t>(std::lround((at + 0.2) / kStep));
            if (index >= heard.size()) break;
            if (heard[index] < 0)
                ++reading.silent;
            else if (heard[index] == k % kCodes) {
                ++reading.right;
                if (at >= since) ++reading.rightSince;
            }
            else {
                ++reading.wrong;
                reading.misplaced += QStringLiteral(" %1→%2").arg(k).arg(heard[index]);
            }
        }
        return reading;
    };
    TrackReading best = read(0);
    for (double start = kStep; start < 8.0; start += kStep) {
        TrackReading candidate = read(start);
        if (candidate.right > best.right) best = candidate;
    }
    return best;
}

class CaptureFreezeTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        server = soundServerIsPipeWire() ? "PipeWire" : "PulseAudio";
        audio = std::make_shared<platform::PulseAudioSystem>();
        monitor = std::make_unique<AudioLevelMonitor>(audio);
        system = std::make_unique<SystemAudioRecorder>(audio);
        monitor->onLevel = [this](double value) { micLevel = value; };
        system->onLevel = [this](double value) { systemLevel = value; };
        runTask(monitor->start(), 15s);
    }
    void TearDown() override {
        if (monitor) monitor->stop();
    }

    // Starts both tracks and the time code in both sinks; returns once both
    // tracks hear it.
    void startRecording(int codeSeconds) {
        origin = std::chrono::steady_clock::now();
        writer = std::make_shared<RecordingWriter>();
        monitor->startRecording(temp.file("mic.m4a"), origin, writer);
        runTask(system->start(temp.file("system.m4a"), origin, writer), 15s);
        const auto code = timeCode(codeSeconds);
        QFile raw(temp.file("code.raw"));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write(reinterpret_cast<const char*>(code.data()), qint64(code.size() * sizeof(float)));
        raw.close();
        micPlayer = std::make_unique<ExternalPlayer>(raw.fileName(), "micsrc_sink");
        meetPlayer = std::make_unique<ExternalPlayer>(raw.fileName(), "meet");
        ASSERT_TRUE(micPlayer->started() && meetPlayer->started()) << "pacat did not start";
        ASSERT_TRUE(processEventsUntil([&] { return micLevel > 0.3 && systemLevel > 0.3; }, 15s))
            << "the time code is not heard";
    }

    // Waits until both files hold six seconds of code placed from `since` on
    // (the code paused at `pauseAt` for `pauseFor`): a busy machine reads the
    // server's backlog slowly after a stop. The files are written in fragments
    // of about a second: they are read about once a second.
    void waitForCodeSince(double since, double pauseAt = 1e9, double pauseFor = 0) {
        auto nextLook = std::chrono::steady_clock::now();
        const auto written = [&] {
            if (std::chrono::steady_clock::now() < nextLook) return false;
            nextLook = std::chrono::steady_clock::now() + 1s;
            for (const char* name : {"mic.m4a", "system.m4a"}) {
                try {
                    if (readTrack(temp.file(name), pauseAt, pauseFor, since).rightSince < 6) return false;
                } catch (const std::exception&) {
                    return false;  // no whole fragment yet
                }
            }
            return true;
        };
        EXPECT_TRUE(processEventsUntil(written, 90s)) << "the code after the stop never reached both files";
    }

    double secondsSinceOrigin() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
    }

    // Stops both tracks and reads them back (the code paused at `pauseAt` for
    // `pauseFor`), printing the figures of `what`.
    std::vector<TrackReading> stopAndRead(const QString& what, double pauseAt = 1e9, double pauseFor = 0) {
        recorded = secondsSinceOrigin();
        const auto micFile = monitor->stopRecording();
        const auto systemFile = runTask(system->stop(), 15s);
        stopped = secondsSinceOrigin();
        lost = writer->lostSeconds();
        std::vector<TrackReading> readings;
        for (const auto& file : {micFile, systemFile}) {
            if (!file) {
                ADD_FAILURE() << "a track kept no file";
                continue;
            }
            TrackReading reading = readTrack(*file, pauseAt, pauseFor, pauseAt + pauseFor);
            reading.name = QFileInfo(*file).fileName();
            const QString afterPause =
                pauseFor > 0 ? QStringLiteral(" (%1 after the pause)").arg(reading.rightSince) : QString();
            std::printf("[figures] %s, %s: %s: %.1f s long for %.1f s recorded, %d s of code in place%s, %d s silent, "
                        "%d s misplaced; reported lost %.1f s\n",
                        qPrintable(server), qPrintable(what), qPrintable(reading.name), reading.seconds, recorded,
                        reading.right, qPrintable(afterPause), reading.silent, reading.wrong, lost);
            readings.push_back(reading);
        }
        return readings;
    }

    // The user is told how much was lost.
    void expectLossTold() const {
        if (lost < 1.0) return;
        ASSERT_TRUE(writer->lastError().has_value());
        EXPECT_TRUE(writer->lastError()->contains(QStringLiteral("s of audio was lost"))) << qPrintable(*writer->lastError());
    }

    // A track runs from its start until it has stopped: on a busy machine the
    // meeting track's stop takes a moment, and what it records meanwhile is kept.
    void expectAsLongAsTheRecording(const TrackReading& reading) const {
        EXPECT_GE(reading.seconds, recorded - 1.0);
        EXPECT_LE(reading.seconds, stopped + 1.0) << "the stop was asked for at " << recorded;
    }

    QString server;
    TempDir temp;
    std::shared_ptr<platform::PulseAudioSystem> audio;
    std::unique_ptr<AudioLevelMonitor> monitor;
    std::unique_ptr<SystemAudioRecorder> system;
    std::shared_ptr<RecordingWriter> writer;
    std::unique_ptr<ExternalPlayer> micPlayer, meetPlayer;
    std::chrono::steady_clock::time_point origin;
    double micLevel = 0, systemLevel = 0;
    double recorded = 0;  // seconds from the origin to the stop
    double stopped = 0;   // seconds from the origin to when both tracks had stopped
    double lost = 0;      // seconds the recording reported lost
};

TEST_F(CaptureFreezeTest, AFrozenAppKeepsItsTimelineAndTellsTheLoss) {
    startRecording(60);
    processEventsFor(2s);
    const double frozenFor = 30;
    stopProcessesFor({}, true, frozenFor);
    // After the stop: what the server kept, then the gap, then the meeting as it goes on.
    waitForCodeSince(secondsSinceOrigin());
    for (const TrackReading& reading : stopAndRead(QStringLiteral("app frozen %1 s").arg(frozenFor))) {
        SCOPED_TRACE(reading.name.toStdString());
        // One timeline: as long as the recording, every second where it was captured.
        expectAsLongAsTheRecording(reading);
        EXPECT_LE(reading.wrong, 1) << "audio was placed away from when it was captured:"
                                    << qPrintable(reading.misplaced);
        EXPECT_NEAR(reading.silent, lost, 2.0) << "the silent time is not the lost time";
    }
    expectLossTold();
}

TEST_F(CaptureFreezeTest, AStoppedDesktopResumesOnTheRightTime) {
    // A server that stood still itself may render the time it stood still at
    // once and count its indices apart afterwards (PipeWire's PulseAudio layer
    // does): the tracks keep to the clock all the same.
    startRecording(60);
    processEventsFor(2s);
    // The players stop with the desktop: the code pauses and goes on after it.
    const auto servers = soundServerProcesses();
    ASSERT_FALSE(servers.empty()) << "no sound server process of this runtime folder";
    const double stoppedFor = 60;
    const auto stop = stopDesktopFor(servers, {micPlayer->pid(), meetPlayer->pid()}, {"micsrc_sink", "meet"}, stoppedFor);
    ASSERT_TRUE(stop.has_value()) << "the desktop could not be stopped";
    const auto seconds = [](auto duration) { return std::chrono::duration<double>(duration).count(); };
    const double pauseAt = seconds(stop->stopped - origin);
    const double pauseFor = seconds(stop->playersResumed - stop->stopped);
    waitForCodeSince(pauseAt + pauseFor, pauseAt, pauseFor);
    for (const TrackReading& reading :
         stopAndRead(QStringLiteral("desktop stopped %1 s").arg(stoppedFor), pauseAt, pauseFor)) {
        SCOPED_TRACE(reading.name.toStdString());
        expectAsLongAsTheRecording(reading);
        EXPECT_LE(reading.wrong, 2) << "audio was placed away from when it was captured:"
                                    << qPrintable(reading.misplaced);
        EXPECT_GE(reading.right, int(recorded - pauseFor) - 6) << "the code after the stop is not where it was played";
    }
    // The server could not keep all of the stop.
    EXPECT_GE(lost, 10.0);
    expectLossTold();
}

}  // namespace
