// Recording driven as the tray window drives it, against the real sound server
// and X server: tones played into the desktop's output ("meet") and into the
// virtual microphone reach the transcription job in step; discards leave
// nothing; a quit keeps the meeting for the next launch, which recovers it.
#include "RecordingFixture.h"

#include "../audio/AudioFileTestSignals.h"
#include "../audio/devices/TonePlayer.h"

#include "audio/AudioDecoder.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/X11ScreenImages.h"
#include "support/Services.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using Kind = tz::app::RecordingState::Kind;

namespace {

constexpr int kRate = 48000;
constexpr int kUploadRate = 16000;

// Keeps the fixture's fakes for jobs, coach and transcriber but records through the real sound
// server and display. What the state hands over can thus be read from the fakes after each test.
class RecordingEndToEndTest : public RecordingFixture {
protected:
    // The base goes first because it sets the data home and notes folder that the state is to work
    // with. The state is made last, once both services are known to be there.
    void SetUp() override {
        RecordingFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
        audio = std::make_shared<platform::PulseAudioSystem>();
        state = makeState();
    }
    // A test that failed midway may still be recording, so the recording is discarded and given
    // time to end. The state must go before the base restores the environment; it is null if
    // SetUp() ended early.
    void TearDown() override {
        if (state && state->recording().isRecording()) {
            state->discardMeetingRecording();
            processEventsUntil([&] { return state->recording().isIdle(); });
        }
        state.reset();
        RecordingFixture::TearDown();
    }
    // Also used for the "next launch": a second state gets the same fake objects, so jobs and
    // cards carry over from the first one.
    std::unique_ptr<AppState> makeState() {
        auto s = services(audio);
        s.recording.screen = std::make_shared<platform::X11ScreenImages>();
        return std::make_unique<AppState>(std::move(s));
    }

    // Starts and waits until both sources deliver (an idle null sink's monitor starts late).
    void startRecording() {
        state->startMeetingRecording();
        // Waits for any way out of Starting, so a refused start is reported by the next check
        // along with the text of the newest card.
        ASSERT_TRUE(processEventsUntil([&] { return state->recording().kind != Kind::Starting; }, 20s));
        ASSERT_TRUE(state->recording().isRecording())
            << (jobs->cards.empty() ? "" : jobs->cards[0].message.toStdString());
        ASSERT_TRUE(state->recording().systemAudio);
        ASSERT_TRUE(processEventsUntil(
            [&] { return state->meetingRecorder().systemRecorder().lastBufferAt().has_value(); }, 5s));
        // Leaves at least a second of recording ahead of the tones, which expectBothTonesInStep()
        // relies on when it looks for their onsets.
        processEventsFor(1000ms);
    }
    void waitIdle(std::chrono::milliseconds limit = 30s) {
        ASSERT_TRUE(processEventsUntil([&] { return state->recording().isIdle(); }, limit));
    }
    // Both streams go out in one call with the same lead, so a difference between the onsets comes
    // from playback or recording and not from the signals. With lead 0.5 and length 1.0 each
    // stream lasts 1.7 s.
    void playBothTones(double lead, double length) {
        player.play({{"meet", concat({silence(lead, kRate), tone(1000, length, kRate), silence(0.2, kRate)})},
                     {"micsrc_sink", concat({silence(lead, kRate), tone(440, length, kRate), silence(0.2, kRate)})}});
    }
    static void expectBothTonesInStep(const QString& file) {
        // The two sources use different frequencies so that each one's onset can still be found
        // after they have been mixed into one track.
        const auto mixed = AudioDecoder::readAll(file, kUploadRate);
        const double micOnset = onsetOf(mixed, 440, kUploadRate), systemOnset = onsetOf(mixed, 1000, kUploadRate);
        // Recording has run for over a second before a tone sounds, so an onset within the first
        // 0.2 s cannot be the real one.
        ASSERT_GT(micOnset, 0.2);
        ASSERT_GT(systemOnset, 0.2);
        // The recorder's own tests hold the tracks to 50 ms of each other; here a loaded
        // machine on either sound server gets some room, and a track off its origin still fails.
        EXPECT_LT(std::abs(micOnset - systemOnset), 0.100) << "mic " << micOnset << " s, system " << systemOnset;
        // A point well inside both tones: an onset at 1.6 s gives 1.9 s, sample 30400. The callers
        // play 1 s tones, so a 0.2 s stretch here still fits with the onsets 0.1 s apart.
        const std::size_t mid = static_cast<std::size_t>((micOnset + 0.3) * kUploadRate);
        EXPECT_GT(tonePower(mixed, 440, kUploadRate, mid, kUploadRate / 5), 0.001);
        EXPECT_GT(tonePower(mixed, 1000, kUploadRate, mid, kUploadRate / 5), 0.001);
    }

    std::shared_ptr<platform::PulseAudioSystem> audio;
    std::unique_ptr<AppState> state;
    TonePlayer player;
};

TEST_F(RecordingEndToEndTest, StopAndTranscribeHandsTheJobTheMixAndScreenshotsAndTheLiveMixInOrder) {
    // Engine, language and handoff are set before the start because the session picks them up from
    // there on; the language comes back below as "de".
    UserDefaults::shared().setString(QString::fromLatin1(SettingsKey::transcriptionEngine), "local");
    Settings::setTranscriptionLanguage(TranscriptionLanguage::De);
    coach->handoff = app::CoachHandoff{"note-1", QUrl("https://app.zorvik.example/notes/1")};
    startRecording();
    // Copied while recording, since the path is needed after the recorder has finished with the
    // folder.
    const QString workDir = *state->meetingRecorder().workDir();
    ASSERT_TRUE(processEventsUntil([&] { return transcriber->began.has_value(); }));
    EXPECT_EQ(transcriber->began, QStringLiteral("de"));

    // A pause leaves its span out of the recording's time.
    state->pauseMeetingRecording();
    processEventsFor(1500ms);
    state->resumeMeetingRecording();
    // Measured on the recording's own clock. With 1.2 s recorded before the 1.5 s pause this is
    // about 1.2 and not 2.7, so counting the pause would miss the 0.3 s tolerance below by far.
    const double shotAt = state->recordingTimeline()->activeDuration(QDateTime::currentDateTimeUtc());
    state->captureMeetingScreenshot();
    ASSERT_TRUE(processEventsUntil([&] { return state->meetingRecorder().screenshots().size() == 1; }, 10s));
    playBothTones(0.5, 1.0);
    // The streams last 1.7 s, so the tones are over before the stop.
    processEventsFor(2000ms);
    // Duration and start time are read before the stop, while the recording state still holds
    // them. The job's duration is in whole seconds, hence the tolerance of 1.
    const double active = state->recordingTimeline()->activeDuration(QDateTime::currentDateTimeUtc());
    const QDateTime started = state->recording().started;
    state->stopMeetingRecordingAndTranscribe();
    // Stopping returns at once; the mix and the handover go on in the event loop until waitIdle()
    // sees the end.
    EXPECT_EQ(state->recording().kind, Kind::Finishing);
    waitIdle();

    ASSERT_TRUE(jobs->cards.empty()) << jobs->cards[0].message.toStdString();
    ASSERT_EQ(jobs->jobs.size(), 1u);
    const auto& job = jobs->jobs[0];
    EXPECT_EQ(job.title, AppState::jobTitle(started));
    EXPECT_EQ(job.startedAt, started);
    EXPECT_NEAR(job.durationSec, active, 1);
    EXPECT_TRUE(QFileInfo(job.ownedWorkDir).fileName().startsWith("meeting-job-"));
    EXPECT_EQ(job.filePath, job.ownedWorkDir + "/upload.m4a");
    ASSERT_EQ(job.screenshots.size(), 1u);
    EXPECT_EQ(job.screenshots[0].filePath, job.ownedWorkDir + "/screenshot-1.jpg");
    EXPECT_NEAR(job.screenshots[0].offsetSec, shotAt, 0.3) << "the paused span does not count";
    EXPECT_TRUE(QFileInfo(job.screenshots[0].filePath).size() > 0);
    ASSERT_TRUE(job.handoff);
    EXPECT_EQ(job.handoff->externalId, "note-1");
    EXPECT_FALSE(QFileInfo::exists(workDir)) << "the recording's own folder goes once the job has the files";
    expectBothTonesInStep(job.filePath);
    // Comparing the whole list checks the order, that no step came twice and that the session was
    // not discarded.
    EXPECT_EQ(coach->calls, (std::vector<std::string>{"begin+system", "ended", "handoff"}));

    // Every chunk of the live mix, the last partial one too, reached the coach and the
    // transcriber, in the same order.
    transcriber->queue.drain();
    ASSERT_TRUE(coach->buffer);
    const std::int64_t frames = coach->buffer->totalFrames();
    QFile spool(coach->buffer->filePath());
    ASSERT_TRUE(spool.open(QIODevice::ReadOnly));
    const QByteArray raw = spool.readAll();
    // The spool holds one 16-bit sample per frame, so 40000 frames take 80000 bytes.
    ASSERT_EQ(raw.size(), frames * 2);
    std::lock_guard lock(transcriber->mutex);
    ASSERT_EQ(std::int64_t(transcriber->samples.size()), frames);
    // More than 32000 frames must have come through; otherwise two nearly empty streams would pass
    // the comparison.
    EXPECT_GT(frames, kUploadRate * 2);
    // The transcriber gets floats and the spool holds integers, so each float goes through the
    // buffer's own conversion before the exact comparison. Differences are counted, so a shifted
    // stream gives one failure and not thousands.
    const auto* values = reinterpret_cast<const std::int16_t*>(raw.constData());
    std::int64_t mismatches = 0;
    for (std::int64_t i = 0; i < frames; ++i)
        if (values[i] != CoachAudioBuffer::toInt16(transcriber->samples[std::size_t(i)])) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    // The fake coach does not remove its spool file, so each test that records does it.
    coach->buffer->closeAndDelete();
}

TEST_F(RecordingEndToEndTest, AFailedMoveToTheJobFolderKeepsTheRecording) {
    startRecording();
    state->captureMeetingScreenshot();
    ASSERT_TRUE(processEventsUntil([&] { return state->meetingRecorder().screenshots().size() == 1; }, 10s));
    playBothTones(0.1, 0.5);
    processEventsFor(800ms);
    // No job folder can be made: the private folder's place is taken by a file.
    const QString blocked = tempRoot_.file("blocked");
    // Opening for writing creates the file, and the temporary object closes it at once. The
    // override comes after the recording has its folder, so only the folder for the job is
    // affected.
    QFile(blocked).open(QIODevice::WriteOnly);
    TempRoot::setOverrideForTesting(blocked);
    state->stopMeetingRecordingAndTranscribe();
    waitIdle();
    // Put back only when idle: any earlier, the job's folder could still be made in the usual
    // place and the move would succeed.
    TempRoot::setOverrideForTesting(tempRoot_.path());

    EXPECT_TRUE(jobs->jobs.empty());
    const QStringList kept = QDir(recoveredRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    const QString keptDir = recoveredRoot() + "/" + kept[0];
    // The size of a missing file is 0, so this checks that the file exists as well.
    EXPECT_GT(QFileInfo(keptDir + "/upload.m4a").size(), 0);
    EXPECT_GT(QFileInfo(keptDir + "/screenshot-1.jpg").size(), 0);
    ASSERT_EQ(jobs->cards.size(), 1u);
    const QString message = jobs->cards[0].message;
    // Only the two ends of the message are compared, because the reason between them depends on
    // the path and the system.
    EXPECT_TRUE(message.startsWith("Could not prepare the recording for transcription: The temporary folder "))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(". The recording was kept in “" + keptDir + "”.")) << message.toStdString();
    EXPECT_TRUE(workFolders().isEmpty()) << "the recording's own folder goes once its files are kept";
    coach->buffer->closeAndDelete();
}

TEST_F(RecordingEndToEndTest, DiscardLeavesNothingBehind) {
    startRecording();
    state->captureMeetingScreenshot();
    ASSERT_TRUE(processEventsUntil([&] { return state->meetingRecorder().screenshots().size() == 1; }, 10s));
    playBothTones(0.1, 0.5);
    processEventsFor(800ms);
    state->discardMeetingRecording();
    waitIdle();
    EXPECT_TRUE(workFolders().isEmpty());
    EXPECT_TRUE(jobs->jobs.empty());
    EXPECT_TRUE(jobs->cards.empty());
    EXPECT_TRUE(state->screenshotNote().isEmpty());
    // Not even an empty folder may appear: a discard must not pass through the path that keeps
    // recordings.
    EXPECT_FALSE(QFileInfo::exists(recoveredRoot()));
    EXPECT_TRUE(QDir(notesFolder()).isEmpty());
    EXPECT_FALSE(state->monitor().isRunning());
    coach->buffer->closeAndDelete();
}

TEST_F(RecordingEndToEndTest, QuitWhileFinishingWaitsForTheHandOff) {
    startRecording();
    playBothTones(0.1, 0.5);
    processEventsFor(800ms);
    state->stopMeetingRecordingAndTranscribe();
    // Called while the state is still Finishing. The job is checked right after the task ends,
    // with no further wait, so the task itself has to last until the handover is done.
    runTask(state->prepareForTermination(), 30s);
    EXPECT_TRUE(state->recording().isIdle());
    ASSERT_EQ(jobs->jobs.size(), 1u) << "the recording reached its job before the quit went on";
    EXPECT_TRUE(QFileInfo(jobs->jobs[0].filePath).size() > 0);
    coach->buffer->closeAndDelete();
}

TEST_F(RecordingEndToEndTest, AQuitKeepsTheMeetingAndTheNextLaunchRecoversIt) {
    startRecording();
    state->captureMeetingScreenshot();
    ASSERT_TRUE(processEventsUntil([&] { return state->meetingRecorder().screenshots().size() == 1; }, 10s));
    const QString workDir = *state->meetingRecorder().workDir();
    playBothTones(0.3, 1.0);
    processEventsFor(1800ms);
    // Here the quit meets a running recording, unlike in the test above: the tracks stay in the
    // work folder and no job is started.
    runTask(state->prepareForTermination(), 10s);
    EXPECT_TRUE(state->recording().isIdle());
    EXPECT_TRUE(jobs->jobs.empty()) << "no transcription starts while quitting";
    EXPECT_TRUE(jobs->cards.empty());
    ASSERT_TRUE(QFileInfo::exists(workDir + "/mic.m4a"));
    ASSERT_TRUE(QFileInfo::exists(workDir + "/system.m4a"));
    // The first state is destroyed before the second is made, as at a real exit, so the two never
    // work on the same folder at once.
    state.reset();
    coach->buffer->closeAndDelete();

    // The next launch.
    state = makeState();
    // No card existed at the quit, so the single card checked below comes from this second state.
    runTask(state->waitForRecovery(), 60s);
    EXPECT_FALSE(QFileInfo::exists(workDir));
    const QStringList audioFiles = QDir(notesFolder()).entryList({"Meeting * (audio).m4a"}, QDir::Files);
    ASSERT_EQ(audioFiles.size(), 1) << QDir(notesFolder()).entryList().join(", ").toStdString();
    EXPECT_EQ(QDir(notesFolder()).entryList({"Meeting * screenshot 1.jpg"}, QDir::Files).size(), 1);
    // Recovery mixes from the two track files left on disk, and the tones must line up there as
    // closely as in a normal stop.
    expectBothTonesInStep(notesFolder() + "/" + audioFiles[0]);
    ASSERT_EQ(jobs->cards.size(), 1u);
    EXPECT_EQ(jobs->cards[0].message, "Tavi Zorvik closed during this recording — audio saved as " + audioFiles[0] +
                                          " in your notes folder. 1 screenshot saved there too.");
    EXPECT_TRUE(jobs->cards[0].title.startsWith("Meeting at "));
}

}  // namespace
