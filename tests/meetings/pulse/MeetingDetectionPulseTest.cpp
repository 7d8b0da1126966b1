// Start and end detection against the real sound server of scripts/test, on
// the real clock: a parecord child on the virtual microphone plays the call app.
#include "meetings/MeetingDetector.h"
#include "meetings/MeetingEndDetector.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/PulseMicrophoneUse.h"

#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

using namespace tz;
using namespace tz::meetings;
using tz::test::processEventsUntil;

namespace {

// Stands in for a call program by running parecord on the virtual microphone and discarding the
// sound. The recording lasts from start() to stop(), or until the object is destroyed.
class CallApp {
public:
    void start() {
        process_.start(QStringLiteral("parecord"),
                       {QStringLiteral("--device=virtmic"), QStringLiteral("--raw"), QStringLiteral("/dev/null")});
        // A failed ASSERT leaves only this function: the test is marked as failed, but its caller
        // goes on.
        ASSERT_TRUE(process_.waitForStarted(5000));
    }
    void stop() {
        // Makes a second stop() harmless, as when the destructor follows an explicit call.
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    ~CallApp() { stop(); }

private:
    QProcess process_;
};

// The condition is never true, so this handles events for the whole time and the detectors keep
// working meanwhile.
void idle(int ms) {
    processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

TEST(MeetingDetectionOnTheSoundServer, ACallAppIsAMeetingAfter3SecondsAndItsEnd3SecondsAfterItStops) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    platform::PulseMicrophoneUse microphone;
    MeetingDetector detector(microphone);
    QElapsedTimer detectedAfter, stoppedAfter;
    qint64 detectedMs = -1, stoppedMs = -1;
    int detected = 0, stopped = 0;
    detector.tracker().onMeetingDetected = [&] {
        ++detected;
        detectedMs = detectedAfter.elapsed();
    };
    detector.tracker().onMeetingAudioStopped = [&] {
        ++stopped;
        stoppedMs = stoppedAfter.elapsed();
    };
    // Switched on only after both callbacks are set, and before the call app starts, so its
    // recording is new to the detector.
    detector.setEnabled(true);
    ASSERT_TRUE(detector.tracker().armed());

    CallApp app;
    // Started before the process, so the measured time includes its launch and can only be longer
    // than the debounce. The lower bound of 2900 ms leaves 100 ms for timer inaccuracy.
    detectedAfter.start();
    app.start();
    ASSERT_TRUE(processEventsUntil([&] { return detected > 0; }, std::chrono::seconds(15)));
    EXPECT_GE(detectedMs, 2900) << "not before the 3 s debounce";
    EXPECT_LT(detectedMs, 9000);

    stoppedAfter.start();
    app.stop();
    ASSERT_TRUE(processEventsUntil([&] { return stopped > 0; }, std::chrono::seconds(15)));
    EXPECT_GE(stoppedMs, 2900);
    EXPECT_LT(stoppedMs, 9000);
    // Gives a repeated report time to arrive before the counts are checked.
    idle(300);
    EXPECT_EQ(detected, 1);
    EXPECT_EQ(stopped, 1);
}

TEST(MeetingDetectionOnTheSoundServer, TheAppsOwnMonitorStreamIsNeverAMeeting) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    platform::PulseMicrophoneUse microphone;
    platform::PulseAudioSystem audio;
    MeetingDetector detector(microphone);
    int detected = 0;
    detector.tracker().onMeetingDetected = [&] { ++detected; };
    detector.setEnabled(true);

    platform::AudioCaptureRequest request;
    request.onData = [](const platform::AudioChunk&) {};
    auto monitor = audio.openCapture(request, std::chrono::seconds(5));
    // Longer than the 3-second debounce, so a stream wrongly taken for a meeting would have been
    // reported by now.
    idle(4500);
    EXPECT_EQ(detected, 0);
    EXPECT_TRUE(detector.tracker().armed());
    monitor.reset();

    // Our own recording is not among the end detector's capturers either.
    MeetingEndDetector end(&microphone);
    auto recording = audio.openCapture(request, std::chrono::seconds(5));
    // Polls once by hand; the detector was not started, so this reading is the one being checked.
    end.poll();
    EXPECT_FALSE(end.meetingAppIsCapturing());
}

TEST(MeetingDetectionOnTheSoundServer, EndDetectionSeesTheCallAppReleaseTheMicrophone) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    platform::PulseMicrophoneUse microphone;
    MeetingEndDetector end(&microphone);
    std::vector<MeetingEndDetector::EndReason> reasons;
    end.onMeetingEnded = [&](MeetingEndDetector::EndReason r) { reasons.push_back(r); };
    CallApp app;
    app.start();
    // The call app was launched as parecord but is listed as pacat, the program behind that
    // command.
    ASSERT_TRUE(processEventsUntil([&] { return end.capturingProcessesProvider().contains("pacat"); }));
    end.start([] { return QDateTime::currentDateTimeUtc(); });  // always audible: only the release rule can fire
    // The detector must have seen the app capturing before it stops, or there would be no release
    // to notice.
    ASSERT_TRUE(processEventsUntil([&] { return end.meetingAppIsCapturing(); }, std::chrono::seconds(10)));
    QElapsedTimer quiet;
    quiet.start();
    app.stop();
    ASSERT_TRUE(processEventsUntil([&] { return !reasons.empty(); }, std::chrono::seconds(15)));
    // Compares the whole list, so a second report or another reason would fail too.
    EXPECT_EQ(reasons, std::vector{MeetingEndDetector::EndReason::MeetingAppReleasedMic});
    EXPECT_GE(quiet.elapsed(), 2900);
    end.stop();
}

}  // namespace
