// A meeting recorded from the real sound server: tones played into the
// desktop's output ("meet") and into the virtual microphone come out of the
// upload file in step; pauses, device changes and failures keep the recording
// whole.
#include "../AudioFileTestSignals.h"
#include "TonePlayer.h"

#include "audio/AudioDecoder.h"
#include "audio/AudioLevelMonitor.h"
#include "audio/CaptureError.h"
#include "audio/MeetingRecorder.h"
#include "core/Cancellation.h"
#include "core/TempRoot.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/X11ScreenImages.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <QDir>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QProcess>
#include <QFile>
#include <QElapsedTimer>
#include <QWidget>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

#include <cmath>
#include <iostream>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr int kUploadRate = 16000;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class MeetingRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        TempRoot::setOverrideForTesting(temp.file("root"));
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", temp.file("data").toUtf8());
        audio = std::make_shared<platform::PulseAudioSystem>();
        monitor = std::make_unique<AudioLevelMonitor>(audio);
        recorder = std::make_unique<MeetingRecorder>(audio, std::make_shared<platform::X11ScreenImages>());
    }
    void TearDown() override {
        if (recorder && recorder->isRecording()) runTask(recorder->discard(monitor.get()));
        if (monitor) monitor->stop();
        recorder.reset();
        monitor.reset();
        TempRoot::setOverrideForTesting({});
        qputenv("XDG_DATA_HOME", savedDataHome);
    }

    void startRecording() {
        int levels = 0;
        monitor->onLevel = [&levels](double) { ++levels; };
        runTask(monitor->start());
        began = std::chrono::steady_clock::now();
        const auto started = runTask(recorder->start(monitor.get()));
        ASSERT_TRUE(started.systemAudio);
        ASSERT_FALSE(started.systemAudioPermissionDenied);
        // An idle null sink's monitor delivers its first data after 1-2 s.
        // An idle null sink's monitor delivers its first data after 1-2 s, and late:
        // wait until both sources deliver before playing into them.
        ASSERT_TRUE(processEventsUntil(
            [&] { return recorder->systemRecorder().lastBufferAt().has_value() && levels > 0; }, 5s));
        monitor->onLevel = nullptr;
        processEventsFor(1000ms);  // and until their first, late blocks have passed
    }

    int meetingFolders() { return QDir(temp.file("root")).entryList({"meeting-*"}, QDir::Dirs).size(); }

    TempDir temp;
    QByteArray savedDataHome;
    std::chrono::steady_clock::time_point began;
    std::shared_ptr<platform::PulseAudioSystem> audio;
    std::unique_ptr<AudioLevelMonitor> monitor;
    std::unique_ptr<MeetingRecorder> recorder;
};

TEST_F(MeetingRecorderTest, BothSourcesReachTheUploadInStep) {
    startRecording();
    const QString folder = *recorder->workDir();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("meeting-"));
    processEventsFor(300ms);
    TonePlayer player;
    player.play({{"meet", concat({silence(0.8, kRate), tone(1000, 1.0, kRate), silence(0.2, kRate)})},
                 {"micsrc_sink", concat({silence(0.8, kRate), tone(440, 1.0, kRate), silence(0.2, kRate)})}});
    processEventsFor(2400ms);
    const double wall = secondsSince(began);  // the recording's length: up to the stop, not the mixing after it
    const auto result = runTask(recorder->stop(monitor.get()), 30s);

    EXPECT_EQ(result.filePath, folder + "/upload.m4a");
    EXPECT_TRUE(QFile::exists(folder + "/mic.m4a"));
    EXPECT_TRUE(QFile::exists(folder + "/system.m4a"));
    EXPECT_NEAR(result.durationSec, wall, 1);
    const auto mixed = AudioDecoder::readAll(result.filePath, kUploadRate);
    EXPECT_NEAR(double(mixed.size()) / kUploadRate, wall, 0.4);
    const double micOnset = onsetOf(mixed, 440, kUploadRate), systemOnset = onsetOf(mixed, 1000, kUploadRate);
    ASSERT_GT(micOnset, 0.5);
    ASSERT_GT(systemOnset, 0.5);
    std::printf("[figures] onsets: microphone %.3f s, meeting audio %.3f s\n", micOnset, systemOnset);
    EXPECT_LT(std::abs(micOnset - systemOnset), 0.100) << "mic " << micOnset << " s, system " << systemOnset << " s";
    // Both voices are clearly present in the middle of the tones.
    const std::size_t mid = static_cast<std::size_t>((micOnset + 0.3) * kUploadRate);
    EXPECT_GT(tonePower(mixed, 440, kUploadRate, mid, kUploadRate / 5), 0.001);
    EXPECT_GT(tonePower(mixed, 1000, kUploadRate, mid, kUploadRate / 5), 0.001);

    // Handed on (as the transcription job does), then the folder goes.
    ASSERT_TRUE(QFile::rename(result.filePath, temp.file("upload.m4a")));
    EXPECT_FALSE(recorder->cleanup().has_value());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(MeetingRecorderTest, PauseLeavesThePausedSpanOut) {
    startRecording();
    TonePlayer player;
    // The microphone speaks throughout; the desktop plays 2 kHz only in the middle of the pause.
    player.play({{"micsrc_sink", tone(440, 6.0, kRate)},
                 {"meet", concat({silence(2.1, kRate), tone(2000, 0.8, kRate), silence(1.0, kRate)})}});
    processEventsFor(1000ms);
    ASSERT_TRUE(recorder->pause(monitor.get(), QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(recorder->pause(monitor.get(), QDateTime::currentDateTimeUtc()));
    processEventsFor(3000ms);
    ASSERT_TRUE(recorder->resume(monitor.get(), QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(recorder->resume(monitor.get(), QDateTime::currentDateTimeUtc()));
    processEventsFor(1500ms);
    const double active = secondsSince(began) - 3.0;
    const auto result = runTask(recorder->stop(monitor.get()), 30s);

    EXPECT_NEAR(result.durationSec, active, 1);
    const auto mixed = AudioDecoder::readAll(result.filePath, kUploadRate);
    EXPECT_NEAR(double(mixed.size()) / kUploadRate, active, 0.4);
    // The voice in one stretch after the resume: across the cut its phase jumps,
    // so a measure over the whole file would partly cancel it out.
    const std::size_t stretch = kUploadRate * 4 / 5;
    const std::size_t from = mixed.size() > 3 * stretch / 2 ? mixed.size() - 3 * stretch / 2 : 0;
    const double voice = tonePower(mixed, 440, kUploadRate, from, stretch);
    EXPECT_GT(voice, 0.0002);
    EXPECT_LT(tonePower(mixed, 2000, kUploadRate), voice / 100) << "audio of the paused span was recorded";
    recorder->cleanup();
}

TEST_F(MeetingRecorderTest, DeviceChangesKeepTheRecordingGoing) {
    const QByteArray module =
        pactl({"load-module", "module-null-sink", "sink_name=tz_other", "rate=48000", "channels=1"});
    struct Unload {
        QByteArray id;
        ~Unload() {
            try {
                pactl({"set-default-source", "virtmic"});
                pactl({"set-default-sink", "meet"});
                pactl({"unload-module", QString::fromUtf8(id)});
            } catch (...) {
            }
        }
    } unload{module};
    recorder->systemRecorder().deviceChangeDebounceSec = 0.1;
    recorder->systemRecorder().restartBackoffSec = {0, 0.2, 0.4, 0.8};
    startRecording();

    std::optional<QString> device;
    int noDevice = 0;  // times the microphone's device was shown as none
    monitor->onInputDeviceChange = [&](std::optional<QString> name) {
        device = name;
        noDevice += name ? 0 : 1;
    };
    pactl({"set-default-source", "tz_other.monitor"});
    // A session manager may apply the new default well after pactl returned.
    ASSERT_TRUE(processEventsUntil([&] { return monitor->restartCount() == 1; }, 15s));
    // A monitor as the default source is never the microphone: the restart keeps a real input.
    EXPECT_EQ(device, QStringLiteral("Virtual-Microphone"));
    device.reset();
    pactl({"set-default-source", "virtmic"});
    ASSERT_TRUE(processEventsUntil([&] { return monitor->restartCount() == 2; }, 15s));
    EXPECT_EQ(device, QStringLiteral("Virtual-Microphone"));
    // A server that ends the stream on a switch (as one that may not move it does)
    // while the device stays: the microphone is back at once and never shown as gone.
    QByteArray virtmic;
    for (const QByteArray& line : pactl({"list", "short", "sources"}).split('\n'))
        if (const auto fields = line.split('\t'); fields.size() > 1 && fields[1] == "virtmic") virtmic = fields[0];
    ASSERT_FALSE(virtmic.isEmpty());
    int killed = 0;
    for (const QByteArray& line : pactl({"list", "short", "source-outputs"}).split('\n')) {
        const auto fields = line.split('\t');
        if (fields.size() < 2 || fields[1] != virtmic) continue;
        // PipeWire's server has no command for it: there the switches above stand alone.
        if (runProgram("pacmd", {"kill-source-output", QString::fromUtf8(fields[0])}, 5000)) ++killed;
    }
    if (killed > 0) {
        ASSERT_TRUE(processEventsUntil([&] { return monitor->restartCount() >= 3; }, 15s));
        EXPECT_EQ(device, QStringLiteral("Virtual-Microphone"));
    }
    EXPECT_EQ(noDevice, 0) << "a switch of the default input showed no device";

    // The desktop's output moves to another device: its audio is recorded from there.
    int systemRestarts = 0;
    recorder->systemRecorder().onPermissionChange = [&](bool) { ++systemRestarts; };
    pactl({"set-default-sink", "tz_other"});
    ASSERT_TRUE(processEventsUntil([&] { return systemRestarts >= 1; }, 15s));
    TonePlayer player;
    player.play({{"micsrc_sink", tone(440, 1.0, kRate)}, {"tz_other", tone(1000, 1.0, kRate)}});
    processEventsFor(2300ms);
    const double wall = secondsSince(began);
    const auto result = runTask(recorder->stop(monitor.get()), 30s);

    const auto mixed = AudioDecoder::readAll(result.filePath, kUploadRate);
    // Gaps of the restarts are filled: the upload is as long as the recording.
    EXPECT_NEAR(double(mixed.size()) / kUploadRate, wall, 0.3);
    const std::size_t lastSecond = mixed.size() - std::min<std::size_t>(mixed.size(), 3 * kUploadRate);
    const double absent = tonePower(mixed, 3000, kUploadRate, lastSecond);
    EXPECT_GT(tonePower(mixed, 440, kUploadRate, lastSecond), 0.0001);
    EXPECT_GT(tonePower(mixed, 1000, kUploadRate, lastSecond), 0.0001);
    EXPECT_LT(absent, 0.00001);
    recorder->cleanup();
}

TEST_F(MeetingRecorderTest, FailedMixingKeepsTheTracksAndSaysWhere) {
    startRecording();
    TonePlayer player;
    player.play({{"micsrc_sink", tone(440, 1.0, kRate)}});
    processEventsFor(1500ms);
    recorder->encoder = [](QStringList, QString output) -> QCoro::Task<void> {
        QFile(output).open(QIODevice::WriteOnly);  // a half-written upload
        throw std::runtime_error("The audio could not be converted.");
        co_return;
    };
    const QString folder = *recorder->workDir();
    std::string message;
    try {
        runTask(recorder->stop(monitor.get()), 30s);
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureError::EncodingFailed);
        message = e.what();
    }
    ASSERT_FALSE(message.empty());
    const auto kept = QDir(MeetingRecorder::recoveryRoot()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    const QString where = kept.first().absoluteFilePath();
    EXPECT_EQ(message,
              "The audio could not be converted. The recorded audio was kept in “" + where.toStdString() + "”.");
    EXPECT_TRUE(QFile::exists(where + "/mic.m4a"));
    EXPECT_TRUE(QFile::exists(where + "/system.m4a"));
    EXPECT_GT(AudioDecoder::readAll(where + "/mic.m4a", kUploadRate).size(), std::size_t(kUploadRate));
    recorder->cleanup();
    EXPECT_FALSE(QFileInfo::exists(folder));
    QDir(where).removeRecursively();
}

TEST_F(MeetingRecorderTest, AnUploadNeverHandedOnIsKeptByCleanup) {
    startRecording();
    processEventsFor(600ms);
    const auto result = runTask(recorder->stop(monitor.get()), 30s);
    const auto kept = recorder->cleanup();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(QFile::exists(*kept + "/upload.m4a"));
    EXPECT_FALSE(QFile::exists(result.filePath));
    QDir(*kept).removeRecursively();
}

TEST_F(MeetingRecorderTest, ScreenshotsAreNumberedWithTheirRecordingTime) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "X display");
    startRecording();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    const auto first = runTask(recorder->captureScreenshot());
    ASSERT_TRUE(recorder->pause(monitor.get(), QDateTime::currentDateTimeUtc()));
    const double activeBetween = double(sinceFirst.elapsed()) / 1000.0;  // the grab itself, under load
    processEventsFor(1500ms);
    const auto second = runTask(recorder->captureScreenshot());
    EXPECT_EQ(QFileInfo(first.filePath).fileName(), "screenshot-1.jpg");
    EXPECT_EQ(QFileInfo(second.filePath).fileName(), "screenshot-2.jpg");
    EXPECT_EQ(QFileInfo(second.filePath).absolutePath(), *recorder->workDir());
    EXPECT_GE(second.offsetSec, first.offsetSec);
    EXPECT_LT(second.offsetSec - first.offsetSec, activeBetween + 0.1);  // paused time does not count
    EXPECT_EQ(recorder->screenshots().size(), 2u);
    runTask(recorder->discard(monitor.get()));
}

TEST_F(MeetingRecorderTest, StopAndScreenshotNeedARecording) {
    auto expectNotRecording = [](auto task) {
        try {
            runTask(std::move(task));
            ADD_FAILURE() << "no error";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureError::NotRecording);
            EXPECT_STREQ(e.what(), "Not recording");
        }
    };
    expectNotRecording(recorder->stop(monitor.get()));
    expectNotRecording(recorder->captureScreenshot());
}

TEST_F(MeetingRecorderTest, DiscardLeavesNothingBehind) {
    startRecording();
    processEventsFor(300ms);
    runTask(recorder->discard(monitor.get()));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->systemRecorder().isCapturing());
    EXPECT_EQ(meetingFolders(), 0);
}

// A still asked for while another is being grabbed (the automatic one and a
// click within its grab delay) gets its own file; both stay private to the user.
TEST_F(MeetingRecorderTest, ScreenshotsTakenTogetherGetTheirOwnPrivateFiles) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "X display");
    startRecording();
    // A window of ours is open (the tray window): each grab hides it and waits for the screen to settle.
    QWidget window;
    window.resize(240, 120);
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }, 5s));
    TaskProbe<MeetingRecorder::Screenshot> automatic(recorder->captureScreenshot());
    TaskProbe<MeetingRecorder::Screenshot> manual(recorder->captureScreenshot());
    ASSERT_TRUE(automatic.waitDone(10s));
    ASSERT_TRUE(manual.waitDone(10s));
    ASSERT_FALSE(automatic.error());
    ASSERT_FALSE(manual.error());
    EXPECT_EQ(QFileInfo(automatic.value().filePath).fileName(), "screenshot-1.jpg");
    EXPECT_EQ(QFileInfo(manual.value().filePath).fileName(), "screenshot-2.jpg");
    for (const auto& shot : recorder->screenshots()) {
        ASSERT_TRUE(QFile::exists(shot.filePath)) << shot.filePath.toStdString();
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(shot.filePath).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << shot.filePath.toStdString();
    }
    EXPECT_EQ(recorder->screenshots().size(), 2u);
    const auto result = runTask(recorder->stop(monitor.get()), 30s);
    ASSERT_EQ(result.screenshots.size(), 2u);
    EXPECT_NE(result.screenshots[0].filePath, result.screenshots[1].filePath);
    recorder->cleanup();
}

// The work folder deleted while recording (a cleaner of temporary files, the
// user): the tracks are still open and are written out again at the stop, so
// the meeting keeps everything recorded before and after.
TEST_F(MeetingRecorderTest, AWorkFolderDeletedWhileRecordingLosesNothing) {
    startRecording();
    const QString folder = *recorder->workDir();
    // The meters see what reaches the tracks: each voice is waited for until
    // it was heard and has ended, however late the sound server delivers it.
    const auto micLevel = std::make_shared<double>(0);
    const auto meetingLevel = std::make_shared<double>(0);
    monitor->onLevel = [micLevel](double value) { *micLevel = value; };
    recorder->systemRecorder().onLevel = [meetingLevel](double value) { *meetingLevel = value; };
    const auto bothVoices = [&] {
        TonePlayer player;
        player.play({{"micsrc_sink", tone(440, 1.0, kRate)}, {"meet", tone(1000, 1.0, kRate)}});
        bool micHeard = false, meetingHeard = false;
        EXPECT_TRUE(processEventsUntil(
            [&] {
                micHeard = micHeard || *micLevel > 0.3;
                meetingHeard = meetingHeard || *meetingLevel > 0.3;
                return micHeard && meetingHeard;
            },
            15s))
            << "microphone heard " << micHeard << ", meeting heard " << meetingHeard;
        EXPECT_TRUE(processEventsUntil([&] { return *micLevel < 0.05 && *meetingLevel < 0.05; }, 15s))
            << "the voices never ended";
    };
    bothVoices();
    const double cut = secondsSince(began);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_FALSE(QFileInfo::exists(folder));
    bothVoices();
    const double wall = secondsSince(began);
    const auto result = runTask(recorder->stop(monitor.get()), 30s);

    EXPECT_EQ(result.filePath, folder + "/upload.m4a");
    const auto mixed = AudioDecoder::readAll(result.filePath, kUploadRate);
    EXPECT_NEAR(double(mixed.size()) / kUploadRate, wall, 0.4);
    // Both voices before the folder went, and both after it.
    // The loudest quarter second of a voice on each side, however long the span.
    constexpr std::size_t kQuarter = kUploadRate / 4;
    const std::size_t at = std::min(mixed.size(), std::size_t(cut * kUploadRate));
    for (double frequency : {440.0, 1000.0}) {
        EXPECT_GT(loudestTonePower(mixed, frequency, kUploadRate, kQuarter, 0, at), 0.001) << frequency << " Hz before";
        EXPECT_GT(loudestTonePower(mixed, frequency, kUploadRate, kQuarter, at), 0.001) << frequency << " Hz after";
    }
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    recorder->cleanup();
}

// A full disk while recording: the failure reaches the recorder's owner at
// once with its reason while the recording goes on, and the tracks keep what
// was written before the disk filled up.
TEST_F(MeetingRecorderTest, AFullDiskIsReportedAtOnceAndTheTracksKeepWhatWasWritten) {
    const QString point = temp.file("small-disk");
    ASSERT_TRUE(QDir().mkpath(point));
    if (!runProgram("mount", {"-t", "tmpfs", "-o", "size=96k,mode=0700", "tz-test-full", point}))
        GTEST_SKIP() << "a small tmpfs could not be mounted (needs root): the full-disk case is not tested";
    struct Unmount {
        QString point;
        ~Unmount() { runProgram("umount", {"-l", point}); }
    } unmount{point};
    TempRoot::setOverrideForTesting(point + "/root");
    std::optional<QString> reported;
    recorder->onWriteError = [&](const QString& message) { reported = message; };
    startRecording();
    TonePlayer player;
    player.play({{"micsrc_sink", tone(440, 30.0, kRate)}});
    ASSERT_TRUE(processEventsUntil([&] { return reported.has_value(); }, 40s)) << "the full disk was never reported";
    EXPECT_TRUE(reported->startsWith("The recording could not be written to disk: ")) << reported->toStdString();
    EXPECT_TRUE(reported->contains("No space left on device")) << reported->toStdString();
    EXPECT_EQ(recorder->writeError(), reported);
    EXPECT_TRUE(recorder->isRecording());

    const QString mic = *recorder->workDir() + "/mic.m4a";
    const std::size_t kept = AudioDecoder::readAll(mic, kUploadRate).size();
    EXPECT_GT(kept, std::size_t(kUploadRate)) << "the microphone track lost what it held";
    std::printf("[figures] full disk of 96 KiB: the microphone track keeps %.1f s of %.1f s recorded\n",
                double(kept) / kUploadRate, secondsSince(began));
    runTask(recorder->discard(monitor.get()));
}

// The app frozen (SIGSTOP) for seconds while the meeting plays on: once it
// runs again, the sound server hands over what it kept meanwhile and the
// microphone's track holds all of it (the figure is printed for the log).
TEST_F(MeetingRecorderTest, AFrozenAppLosesNoAudio) {
    const QString pacat = QStandardPaths::findExecutable(QStringLiteral("pacat"));
    TZ_REQUIRE_SERVICE(!pacat.isEmpty(), "pacat");
    constexpr double kPlayed = 9.0;
    const auto played = tone(440, kPlayed, kRate);
    const QString raw = temp.file("tone.raw");
    {
        QFile f(raw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(played.data()), qint64(played.size() * sizeof(float)));
    }
    startRecording();
    // The meter outlives this body: the fixture's tear-down stops the monitor, which reports once more.
    const auto meter = std::make_shared<double>(0);
    monitor->onLevel = [meter](double value) { *meter = value; };
    const double& level = *meter;
    // A player of its own, which the freeze does not stop.
    QProcess player;
    player.start(pacat, {"--playback", "--device=micsrc_sink", "--format=float32le", "--rate=48000", "--channels=1",
                         "--latency-msec=50", raw});
    ASSERT_TRUE(player.waitForStarted(5000));
    ASSERT_TRUE(processEventsUntil([&] { return level > 0.3; }, 10s)) << "the tone did not arrive";
    const QString pid = QString::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(QProcess::startDetached("sh", {"-c", "kill -STOP " + pid + "; sleep 4; kill -CONT " + pid}));
    ASSERT_TRUE(processEventsUntil([&] { return player.state() == QProcess::NotRunning; }, 30s));
    // The tone's end has reached the track once the meter falls.
    ASSERT_TRUE(processEventsUntil([&] { return level < 0.05; }, 10s));
    const auto result = runTask(recorder->stop(monitor.get()), 30s);
    const auto mic = AudioDecoder::readAll(QFileInfo(result.filePath).absolutePath() + "/mic.m4a", kUploadRate);
    // Tenths of a second that hold the tone.
    constexpr std::size_t kWindow = kUploadRate / 10;
    const double peak = loudestTonePower(mic, 440, kUploadRate, kWindow);
    int heard = 0;
    for (std::size_t at = 0; at + kWindow <= mic.size(); at += kWindow)
        heard += tonePower(mic, 440, kUploadRate, at, kWindow) > peak / 10 ? 1 : 0;
    std::printf("[figures] frozen for 4 s: the microphone track holds %.1f s of the %.1f s tone played\n",
                heard / 10.0, kPlayed);
    EXPECT_GE(heard / 10.0, kPlayed - 0.3) << "audio played during the freeze was lost";
    EXPECT_FALSE(recorder->writeError().has_value()) << recorder->writeError()->toStdString();
    recorder->cleanup();
}

// Sound that already plays when the recording starts is in the tracks from
// their first moments (the figures are printed for the log).
TEST_F(MeetingRecorderTest, SoundPlayingAtTheStartIsRecordedFromTheStart) {
    runTask(monitor->start());
    TonePlayer player;
    player.play({{"micsrc_sink", tone(440, 8.0, kRate)}, {"meet", tone(1000, 8.0, kRate)}});
    // The microphone delivers the tone before the recording starts.
    int levels = 0;
    monitor->onLevel = [&levels](double level) { levels += level > 0.3 ? 1 : 0; };
    ASSERT_TRUE(processEventsUntil([&] { return levels > 0; }, 10s));
    monitor->onLevel = nullptr;
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    runTask(recorder->start(monitor.get()));
    // The system audio can only hold sound from its stream's first buffer on;
    // how soon that comes depends on the sound server and the machine's load.
    ASSERT_TRUE(processEventsUntil([&] { return recorder->systemRecorder().lastBufferAt().has_value(); }, 10s));
    const double firstBuffer = asked.msecsTo(*recorder->systemRecorder().lastBufferAt()) / 1000.0;
    processEventsFor(2500ms);
    const auto result = runTask(recorder->stop(monitor.get()), 30s);
    const QString folder = QFileInfo(result.filePath).absolutePath();
    const double micOnset = onsetOf(AudioDecoder::readAll(folder + "/mic.m4a", kUploadRate), 440, kUploadRate);
    const double systemOnset =
        onsetOf(AudioDecoder::readAll(folder + "/system.m4a", kUploadRate), 1000, kUploadRate);
    std::cout << "first audible sample: microphone " << micOnset << " s, system " << systemOnset
              << " s (its first buffer came " << firstBuffer << " s after the start)\n";
    EXPECT_GE(micOnset, 0.0);
    EXPECT_GE(systemOnset, 0.0);
    // The microphone runs before the start: its track holds the sound from the
    // origin on. The system audio's stream is opened at the start and records
    // from the moment it runs: nothing of its first buffer is left out.
    EXPECT_LT(micOnset, 0.1);
    EXPECT_LT(systemOnset, firstBuffer + 0.1);
    recorder->cleanup();
}

}  // namespace
