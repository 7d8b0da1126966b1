// A recorder start that is given up while the system audio still starts (the
// caller's time limit passed and it discarded the recording) must leave
// nothing behind and must not disturb the recording started after it. The
// sound server is a slow double of our own platform interface here.
#include "audio/AudioLevelMonitor.h"
#include "audio/MeetingRecorder.h"
#include "core/Cancellation.h"
#include "core/TempRoot.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

// Here only the system audio is slow: a DefaultOutputMonitor capture takes outputDelayMs to open,
// while a microphone capture opens at once. openStreams counts the streams not yet stopped, which
// is how the test notices one left behind.
class SlowAudioSystem final : public platform::AudioSystem {
public:
    std::atomic<int> outputDelayMs{0};
    std::atomic<int> openStreams{0};

    class Stream final : public platform::AudioCaptureStream {
    public:
        explicit Stream(std::atomic<int>& open) : open_(open) { ++open_; }
        ~Stream() override { stop(); }
        void stop() override {
            // Lowers the counter once, even though the destructor calls stop again after an
            // explicit stop.
            if (!stopped_.exchange(true)) --open_;
        }
        QString deviceDescription() const override { return QStringLiteral("Fake"); }
        QString deviceName() const override { return QStringLiteral("fake"); }

    private:
        std::atomic<int>& open_;
        std::atomic<bool> stopped_{false};
    };

    std::unique_ptr<platform::AudioCaptureStream> openCapture(platform::AudioCaptureRequest request,
                                                              std::chrono::milliseconds) override {
        if (request.source == platform::AudioCaptureSource::DefaultOutputMonitor)
            std::this_thread::sleep_for(std::chrono::milliseconds(outputDelayMs.load()));
        return std::make_unique<Stream>(openStreams);
    }
    std::optional<QString> defaultInputDescription() override { return QStringLiteral("Fake"); }
    std::optional<QString> defaultOutputDescription() override { return QStringLiteral("Fake"); }
    std::optional<platform::AudioInputState> defaultInputState() override { return platform::AudioInputState{}; }
    bool setDefaultInputMuted(bool) override { return true; }
    int subscribe(std::function<void(platform::AudioDeviceEvent)>) override { return 1; }
    void unsubscribe(int) override {}
};

// Two starts overlap: the first is discarded while its system audio is still opening, and the
// second begins before the first has ended.
TEST(MeetingRecorderStartTest, AStartGivenUpMeanwhileLeavesNothingAndSparesTheNextRecording) {
    TempDir temp;
    TempRoot::setOverrideForTesting(temp.file("root"));
    auto audio = std::make_shared<SlowAudioSystem>();
    AudioLevelMonitor monitor(audio);
    MeetingRecorder recorder(audio, nullptr);
    runTask(monitor.start());
    ASSERT_EQ(audio->openStreams.load(), 1);  // the microphone

    // With a 600 ms open and a wait of 100 ms, the first start is still pending when it is
    // discarded.
    audio->outputDelayMs = 600;
    TaskProbe<MeetingRecorder::StartResult> late(recorder.start(&monitor));
    processEventsUntil([] { return false; }, 100ms);
    ASSERT_FALSE(late.done());
    runTask(recorder.discard(&monitor));  // the caller gave up on it
    EXPECT_EQ(QDir(temp.file("root")).entryList({"meeting-*"}, QDir::Dirs).size(), 0);

    // Affects only opens that read the delay from now on. One that is already sleeping keeps its
    // 600 ms, so it can come back after the newer recording has begun.
    audio->outputDelayMs = 0;
    TaskProbe<MeetingRecorder::StartResult> next(recorder.start(&monitor));
    // Both starts must have ended before the state is checked; otherwise the older one could still
    // do damage after the checks had passed.
    ASSERT_TRUE(late.waitDone(5s));
    ASSERT_TRUE(next.waitDone(5s));
    ASSERT_TRUE(late.error());
    // The abandoned start ends in CancelledError, not in a result, so its caller cannot take it
    // for a running recording.
    EXPECT_THROW(std::rethrow_exception(late.error()), CancelledError);
    ASSERT_FALSE(next.error());
    EXPECT_TRUE(next.value().systemAudio);

    // Only the newer recording exists: its folder, its system capture, the microphone.
    EXPECT_TRUE(recorder.isRecording());
    const auto folders = QDir(temp.file("root")).entryInfoList({"meeting-*"}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders.first().absoluteFilePath(), *recorder.workDir());
    EXPECT_TRUE(recorder.systemRecorder().isCapturing());
    // The microphone and the newer system capture. A stream kept by the abandoned start would make
    // it 3.
    EXPECT_EQ(audio->openStreams.load(), 2);

    runTask(recorder.discard(&monitor));
    monitor.stop();
    // Streams may close a little after discard and stop have returned, so this waits up to 2 s for
    // the count to reach 0.
    processEventsUntil([&] { return audio->openStreams.load() == 0; }, 2s);
    EXPECT_EQ(audio->openStreams.load(), 0);
    TempRoot::setOverrideForTesting({});
}

}  // namespace
