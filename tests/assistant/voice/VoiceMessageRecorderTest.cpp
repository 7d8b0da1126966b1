/*
 * Drives VoiceMessageRecorder with a fake microphone and a manual clock, so sound arrives and
 * recorded time passes only when a test says so. Opening the capture stores the recorder's
 * request; push then feeds a synthetic block to that request's onData, and advancing the clock
 * lets the recorder's ticks run. The fixture gives each test its own temporary root, where the
 * files left behind can be counted. A separate test checks how decibels map onto the meter.
 */
#include "assistant/voice/VoiceMessageRecorder.h"

#include "audio/AudioDecoder.h"
#include "core/TempRoot.h"

#include "support/ManualClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <vector>

namespace tz::test {
namespace {

// A microphone that delivers what the test pushes, or refuses to open.
class FakeMicrophone final : public platform::AudioSystem {
public:
    bool refuse = false;
    int opens = 0;
    // The request of the last successful open. push depends on it for the sample rate and the
    // callback, so the recorder must have started first.
    platform::AudioCaptureRequest request;
    // One flag for the whole microphone, not one per stream. If an old stream were stopped after a
    // new one had opened, the flag would be cleared and the next push would fail its assertion.
    bool streaming = false;

    class Stream final : public platform::AudioCaptureStream {
    public:
        explicit Stream(FakeMicrophone& mic) : mic_(mic) { mic_.streaming = true; }
        ~Stream() override { stop(); }
        void stop() override { mic_.streaming = false; }
        QString deviceDescription() const override { return QStringLiteral("Fake"); }
        QString deviceName() const override { return QStringLiteral("fake"); }

    private:
        FakeMicrophone& mic_;
    };

    std::unique_ptr<platform::AudioCaptureStream> openCapture(platform::AudioCaptureRequest r,
                                                              std::chrono::milliseconds) override {
        ++opens;
        // Throws before the request is stored or a stream is made, so a refused open leaves both
        // `request` and `streaming` as they were.
        if (refuse) throw platform::AudioNoDeviceError("There is no default input device");
        request = std::move(r);
        return std::make_unique<Stream>(*this);
    }
    // `seconds` of a constant signal whose RMS level is `db` dBFS.
    void push(double seconds, double db) {
        // A failed ASSERT returns from push only; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(streaming);
        // For a constant signal the RMS equals the amplitude, so the level converts directly: -20
        // dB gives 10^(-1), or 0.1. At 44100 Hz, 1.5 seconds make 66150 samples.
        std::vector<float> samples(static_cast<std::size_t>(seconds * request.sampleRate),
                                   static_cast<float>(std::pow(10.0, db / 20.0)));
        platform::AudioChunk chunk;
        chunk.samples = samples.data();
        chunk.frames = samples.size();
        chunk.sampleRate = request.sampleRate;
        chunk.captureStart = std::chrono::steady_clock::now();
        // Runs the recorder's callback on the test's thread. The chunk only points into the local
        // vector, so its samples are valid just for the duration of this call.
        request.onData(chunk);
    }
    std::optional<QString> defaultInputDescription() override { return QStringLiteral("Fake"); }
    std::optional<QString> defaultOutputDescription() override { return QStringLiteral("Fake"); }
    std::optional<platform::AudioInputState> defaultInputState() override { return platform::AudioInputState{}; }
    bool setDefaultInputMuted(bool) override { return true; }
    int subscribe(std::function<void(platform::AudioDeviceEvent)>) override { return 1; }
    void unsubscribe(int) override {}
};

class VoiceMessageRecorderTest : public ::testing::Test {
protected:
    // The recorder member is already constructed at this point, but the override is in place
    // before a test body calls start, which is when the file is created.
    void SetUp() override { TempRoot::setOverrideForTesting(root.path()); }
    void TearDown() override { TempRoot::setOverrideForTesting(QString()); }

    QStringList filesInRoot() const { return QDir(TempRoot::path()).entryList(QDir::Files); }

    TempDir root;
    ManualClock clock;
    std::shared_ptr<FakeMicrophone> mic = std::make_shared<FakeMicrophone>();
    // Built from mic and clock, so it must be declared after them; it is then also destroyed
    // before them.
    VoiceMessageRecorder recorder{mic, clock};
};

TEST_F(VoiceMessageRecorderTest, RecordsAPrivateAacFileAndPublishesLevelAndElapsedTime) {
    recorder.start();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(mic->request.source, platform::AudioCaptureSource::DefaultInput);
    EXPECT_EQ(mic->request.sampleRate, 44100);
    EXPECT_EQ(mic->request.channels, 1);

    mic->push(1.5, -25.0);
    clock.advance(Seconds(1.5));
    // The meter runs linearly from -50 dB to 0 dB: (-25 + 50) / 50 is 0.5.
    EXPECT_NEAR(recorder.level(), 0.5, 0.01);
    // Elapsed time is cut to whole seconds, so 1.5 s reads as 1.
    EXPECT_EQ(recorder.elapsedSec(), 1);

    const auto file = recorder.stop();
    ASSERT_TRUE(file);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.level(), 0.0);
    EXPECT_EQ(recorder.elapsedSec(), 1) << "the length stays readable after the stop";
    EXPECT_FALSE(mic->streaming);

    const QFileInfo info(*file);
    EXPECT_EQ(info.absolutePath(), QDir(TempRoot::path()).absolutePath());
    EXPECT_TRUE(QRegularExpression("^ask-tavi-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$")
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();
    // Neither the group nor others may have read or write access to the recording.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    AudioDecoder decoder(*file, 44100);
    EXPECT_EQ(decoder.sourceSampleRate(), 44100);
    EXPECT_EQ(decoder.sourceChannels(), 1);
    // The audio, after the short lead-in of silence before the first block arrived.
    EXPECT_GE(decoder.declaredDuration(), 1.45);
    EXPECT_LT(decoder.declaredDuration(), 2.5);

    clock.advance(Seconds(1));
    EXPECT_EQ(recorder.elapsedSec(), 1) << "no tick after the stop";
}

TEST_F(VoiceMessageRecorderTest, StartWhileRecordingLeavesTheFirstFileAndBeginsAnother) {
    recorder.start();
    mic->push(0.5, -20.0);
    clock.advance(Seconds(3));
    EXPECT_EQ(recorder.elapsedSec(), 3);

    recorder.start();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.elapsedSec(), 0);
    const QStringList afterRestart = filesInRoot();
    EXPECT_EQ(afterRestart.size(), 2) << "the first recording's file stays beside the new one";
    mic->push(0.5, -20.0);
    const auto second = recorder.stop();
    ASSERT_TRUE(second);
    // The same two names as before: stopping neither adds a file nor removes the abandoned one.
    EXPECT_EQ(filesInRoot(), afterRestart);
    EXPECT_TRUE(afterRestart.contains(QFileInfo(*second).fileName()));
}

TEST_F(VoiceMessageRecorderTest, AsksTheOwnerToFinishOnEveryTickFromTwoMinutesOn) {
    int autoStops = 0;
    recorder.onAutoStop = [&] { ++autoStops; };
    recorder.start();
    // Stops just short of the limit: 119.9 s still reads as 119 and has not called onAutoStop.
    clock.advance(Seconds(119.9));
    EXPECT_EQ(autoStops, 0);
    EXPECT_EQ(recorder.elapsedSec(), 119);
    clock.advance(Seconds(0.15));  // the tick at 120.0 s
    EXPECT_EQ(autoStops, 1);
    EXPECT_EQ(recorder.elapsedSec(), 120);
    // Moves from 120.05 s to 120.25 s, far enough for one more tick. The callback fires again
    // because the limit is checked on each tick and the recording is still running.
    clock.advance(Seconds(0.2));
    EXPECT_EQ(autoStops, 2) << "the recorder does not stop itself";
    EXPECT_TRUE(recorder.isRecording());
    // Discarding ends the ticks, so a further second leaves the count at 2.
    recorder.discard();
    clock.advance(Seconds(1));
    EXPECT_EQ(autoStops, 2);
}

TEST_F(VoiceMessageRecorderTest, AMicrophoneThatCannotBeRecordedFailsTheStartAndLeavesNothing) {
    mic->refuse = true;
    try {
        recorder.start();
        FAIL() << "start did not throw";
    } catch (const VoiceRecordingError& error) {
        EXPECT_EQ(error.code(), 14);
        EXPECT_STREQ(error.what(), "Could not start the voice recording");
    }
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.level(), 0.0);
    EXPECT_TRUE(filesInRoot().isEmpty());
    // A failed start leaves nothing to stop, so stop returns an empty optional and does not throw.
    EXPECT_FALSE(recorder.stop());
}

TEST_F(VoiceMessageRecorderTest, DiscardDeletesTheFileAndStoppingNothingTouchesNoFile) {
    EXPECT_FALSE(recorder.stop());
    recorder.discard();
    EXPECT_FALSE(recorder.isRecording());

    recorder.start();
    mic->push(1.0, -10.0);
    clock.advance(Seconds(0.4));
    // -10 dB maps to (-10 + 50) / 50, or 0.8.
    EXPECT_GT(recorder.level(), 0.7);
    recorder.discard();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.level(), 0.0);
    EXPECT_TRUE(filesInRoot().isEmpty());

    // A stopped file belongs to the caller: a later discard leaves it alone.
    recorder.start();
    mic->push(1.0, -10.0);
    const auto kept = recorder.stop();
    ASSERT_TRUE(kept);
    recorder.discard();
    EXPECT_TRUE(QFileInfo::exists(*kept));
}

TEST(VoiceMessageLevel, MapsAveragePowerOntoTheMeter) {
    // Values at or below -50 dB clamp to 0 and values above 0 dB clamp to 1. NaN compares false
    // with everything, so it needs a defined result too: 0.
    const struct {
        double db;
        double level;
    } cases[] = {{-60, 0}, {-50, 0}, {-25, 0.5}, {-5, 0.9}, {0, 1}, {2, 1}, {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(VoiceMessageRecorder::levelForPower(c.db), c.level) << c.db;
}

}  // namespace
}  // namespace tz::test
