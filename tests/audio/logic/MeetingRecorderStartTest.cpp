// A recorder start that is given up while the system audio still starts (the
// caller's time limit passed and it discarded the recording) must leave
// nothing behind and must not disturb the recording started after it. The
// sound server is a slow double of our own platform interface here.
#include "../FakeAudioSystem.h"

#include "audio/AudioLevelMonitor.h"
#include "audio/MeetingRecorder.h"
#include "core/Cancellation.h"
#include "core/TempRoot.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

TEST(MeetingRecorderStartTest, AStartGivenUpMeanwhileLeavesNothingAndSparesTheNextRecording) {
    TempDir temp;
    TempRoot::setOverrideForTesting(temp.file("root"));
    auto audio = std::make_shared<FakeAudioSystem>();
    AudioLevelMonitor monitor(audio);
    MeetingRecorder recorder(audio, nullptr);
    runTask(monitor.start());
    ASSERT_EQ(audio->openStreams.load(), 1);  // the microphone

    audio->outputDelayMs = 600;
    TaskProbe<MeetingRecorder::StartResult> late(recorder.start(&monitor));
    processEventsUntil([] { return false; }, 100ms);
    ASSERT_FALSE(late.done());
    runTask(recorder.discard(&monitor));  // the caller gave up on it
    EXPECT_EQ(QDir(temp.file("root")).entryList({"meeting-*"}, QDir::Dirs).size(), 0);

    audio->outputDelayMs = 0;
    TaskProbe<MeetingRecorder::StartResult> next(recorder.start(&monitor));
    ASSERT_TRUE(late.waitDone(5s));
    ASSERT_TRUE(next.waitDone(5s));
    ASSERT_TRUE(late.error());
    EXPECT_THROW(std::rethrow_exception(late.error()), CancelledError);
    ASSERT_FALSE(next.error());
    EXPECT_TRUE(next.value().systemAudio);

    // Only the newer recording exists: its folder, its system capture, the microphone.
    EXPECT_TRUE(recorder.isRecording());
    const auto folders = QDir(temp.file("root")).entryInfoList({"meeting-*"}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders.first().absoluteFilePath(), *recorder.workDir());
    EXPECT_TRUE(recorder.systemRecorder().isCapturing());
    EXPECT_EQ(audio->openStreams.load(), 2);

    runTask(recorder.discard(&monitor));
    monitor.stop();
    processEventsUntil([&] { return audio->openStreams.load() == 0; }, 2s);
    EXPECT_EQ(audio->openStreams.load(), 0);
    TempRoot::setOverrideForTesting({});
}

}  // namespace
