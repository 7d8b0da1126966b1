// A recording track places every block by its capture time: silence for the
// time before the first block and for gaps, paused blocks left out without a
// hole, overlaps dropped.
#include "../AudioFileTestSignals.h"

#include "audio/AudioDecoder.h"
#include "audio/RecordingTrack.h"
#include "support/TempDir.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include <sys/resource.h>

using namespace tz;
using namespace tz::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 48000;

Clock::time_point after(Clock::time_point origin, double seconds) {
    return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct RecordingTrackFileTest : ::testing::Test {
    TempDir temp;
    QString path = temp.file("track.m4a");
    Clock::time_point origin = Clock::now();
    RecordingTrack track{path, AudioFileWriter::Options{kRate, 1, 64000}, origin};

    void append(const std::vector<float>& samples, double atSeconds) {
        track.append(samples.data(), samples.size(), after(origin, atSeconds));
    }
    std::vector<float> finishAndRead() {
        const auto file = track.finish();
        EXPECT_TRUE(file.has_value());
        return AudioDecoder::readAll(path, kRate);
    }
};

TEST_F(RecordingTrackFileTest, SilenceFillsTheLeadInAndGaps) {
    std::mutex mutex;
    std::vector<double> silences;
    track.setOnSilence([&](double seconds) {
        std::lock_guard lock(mutex);
        silences.push_back(seconds);
    });
    append(tone(440, 0.5, kRate), 1.0);
    append(tone(440, 0.5, kRate), 2.0);  // 0.5 s lost in between
    const auto samples = finishAndRead();
    EXPECT_NEAR(double(samples.size()) / kRate, 2.5, 0.03);
    EXPECT_NEAR(double(firstAbove(samples, 0.1)) / kRate, 1.0, 0.01);
    EXPECT_LT(rms(samples, kRate * 3 / 2 + 2400, kRate / 3), 0.01);  // the gap is silent
    EXPECT_GT(rms(samples, kRate * 2 + 2400, kRate / 5), 0.2);
    std::lock_guard lock(mutex);
    ASSERT_EQ(silences.size(), 2u);
    EXPECT_NEAR(silences[0], 1.0, 0.03);  // less the encoder delay the file carries
    EXPECT_NEAR(silences[1], 0.5, 0.001);
}

TEST_F(RecordingTrackFileTest, PausedBlocksAreLeftOutWithoutAHole) {
    append(tone(440, 1.0, kRate), 0.0);
    track.pause(after(origin, 1.0));
    append(tone(2000, 1.0, kRate), 1.0);  // handed in while paused
    track.resume(after(origin, 3.0));
    append(tone(440, 1.0, kRate), 3.0);
    const auto samples = finishAndRead();
    EXPECT_NEAR(double(samples.size()) / kRate, 2.0, 0.03);
    EXPECT_LT(tonePower(samples, 2000, kRate), 1e-5);
    EXPECT_GT(rms(samples, kRate - 2400, 4800), 0.2) << "a hole at the pause";
}

TEST_F(RecordingTrackFileTest, OverlapsAndAudioBeforeTheOriginAreDropped) {
    append(tone(440, 1.0, kRate), -0.5);  // half before the origin
    append(tone(440, 1.0, kRate), 0.3);   // overlaps the first by 0.2 s
    const auto samples = finishAndRead();
    EXPECT_NEAR(double(samples.size()) / kRate, 1.3, 0.03);
}

TEST(RecordingTrackTest, ATrackThatGotNoAudioLeavesNoFile) {
    TempDir temp;
    const QString path = temp.file("empty.m4a");
    RecordingTrack track(path, AudioFileWriter::Options{kRate, 1, 48000}, Clock::now());
    EXPECT_FALSE(track.finish().has_value());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(track.finish().has_value());
}

// The writer thread held up, as while the machine is frozen or busy.
struct HeldWriter {
    std::shared_ptr<RecordingWriter> writer;
    std::promise<void> release;
    std::thread holder;

    explicit HeldWriter(std::shared_ptr<RecordingWriter> w) : writer(std::move(w)) {
        std::shared_future<void> released = release.get_future().share();
        holder = std::thread(
            [this, released] { writer->runAndWait([released] { released.wait(); }, std::chrono::seconds(60)); });
        while (true) {  // the writer thread is now inside the job
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!writer->runAndWait([] {}, std::chrono::milliseconds(1))) break;
        }
    }
    void go() {
        release.set_value();
        holder.join();
    }
};

// Capture never waits on the disk: with the writer thread held up, blocks
// beyond the bounded buffer are dropped at once and the lost time is reported
// as lost audio; the blocks that fitted are written once the writer goes on.
TEST(RecordingTrackTest, AWriterThatFallsBehindDropsBlocksAndSaysHowMuchWasLost) {
    TempDir temp;
    auto writer = std::make_shared<RecordingWriter>(8);
    std::mutex mutex;
    QStringList errors;
    writer->setOnError([&](const QString& message) {
        std::lock_guard lock(mutex);
        errors << message;
    });
    const auto origin = Clock::now();
    RecordingTrack track(temp.file("mic.m4a"), AudioFileWriter::Options{kRate, 1, 64000}, origin, writer);
    HeldWriter held(writer);
    const auto block = tone(440, 0.02, kRate);
    const auto started = Clock::now();
    for (int i = 0; i < 20; ++i) track.append(block.data(), block.size(), after(origin, 0.02 * i));
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_GT(writer->droppedBlocks(), 0u);
    EXPECT_NEAR(writer->droppedSeconds(), 0.02 * double(writer->droppedBlocks()), 1e-9);
    held.go();
    const auto file = track.finish();
    ASSERT_TRUE(file.has_value());
    EXPECT_GT(AudioDecoder::readAll(*file, kRate).size(), 0u);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(errors.isEmpty());
    const QString expected =
        QStringLiteral("%1 s of audio was lost: the recording fell behind.").arg(writer->droppedSeconds(), 0, 'f', 1);
    EXPECT_EQ(errors.first(), expected);
    EXPECT_FALSE(errors.first().contains("disk")) << "blocks that did not fit are no disk failure";
}

// After a freeze the sound server hands over seconds of both tracks at once in
// small blocks: the recording's writer takes the whole burst in.
TEST(RecordingTrackTest, ABurstOfSecondsAfterAFreezeIsWrittenWhole) {
    TempDir temp;
    auto writer = std::make_shared<RecordingWriter>();
    const auto origin = Clock::now();
    RecordingTrack mic(temp.file("mic.m4a"), AudioFileWriter::Options{kRate, 1, 64000}, origin, writer);
    RecordingTrack system(temp.file("system.m4a"), AudioFileWriter::Options{kRate, 1, 48000}, origin, writer);
    constexpr double kBurstSec = 8.0;
    const auto micSignal = tone(440, kBurstSec, kRate), systemSignal = tone(1000, kBurstSec, kRate);
    HeldWriter held(writer);
    constexpr std::size_t kBlock = kRate / 100;  // 10 ms
    for (std::size_t at = 0; at + kBlock <= micSignal.size(); at += kBlock) {
        mic.append(micSignal.data() + at, kBlock, after(origin, double(at) / kRate));
        system.append(systemSignal.data() + at, kBlock, after(origin, double(at) / kRate));
    }
    held.go();
    EXPECT_EQ(writer->droppedBlocks(), 0u) << writer->droppedSeconds() << " s lost";
    for (RecordingTrack* track : {&mic, &system}) {
        const auto file = track->finish(std::chrono::seconds(60));
        ASSERT_TRUE(file.has_value());
        EXPECT_NEAR(double(AudioDecoder::readAll(*file, kRate).size()) / kRate, kBurstSec, 0.05);
    }
}

// A write that fails (here a file-size limit, as with a full disk) is reported
// once on the recording; the track keeps what was written and goes on writing.
TEST(RecordingTrackTest, AFailedWriteIsReportedAndTheTrackKeepsWriting) {
    TempDir temp;
    auto writer = std::make_shared<RecordingWriter>();
    std::mutex mutex;
    QStringList errors;
    writer->setOnError([&](const QString& message) {
        std::lock_guard lock(mutex);
        errors << message;
    });
    const auto origin = Clock::now();
    const QString path = temp.file("system.m4a");
    RecordingTrack track(path, AudioFileWriter::Options{kRate, 1, 48000}, origin, writer);
    auto feed = [&](double from, double seconds, double frequency) {
        const auto samples = tone(frequency, seconds, kRate);
        for (std::size_t at = 0; at < samples.size(); at += 960)
            track.append(samples.data() + at, std::min<std::size_t>(960, samples.size() - at),
                         after(origin, from + double(at) / kRate));
        writer->runAndWait([] {}, std::chrono::seconds(10));  // written
    };
    feed(0, 2.0, 440);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(QFile(path).size()) + 50;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    feed(2.0, 3.0, 440);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    feed(5.0, 2.0, 1000);
    const auto file = track.finish();
    ASSERT_TRUE(file.has_value());
    const auto samples = AudioDecoder::readAll(*file, kRate);
    EXPECT_GT(tonePower(samples, 440, kRate, 0, kRate), 0.02);
    EXPECT_GT(tonePower(samples, 1000, kRate, samples.size() - kRate, samples.size()), 0.02);
    std::lock_guard lock(mutex);
    ASSERT_EQ(errors.size(), 1) << errors.join(" | ").toStdString();
    EXPECT_TRUE(errors.first().startsWith("The recording could not be written to disk: "));
    EXPECT_EQ(writer->lastError(), errors.first());
}

}  // namespace
