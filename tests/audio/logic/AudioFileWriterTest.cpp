/*
 * Writes generated tones through AudioFileWriter and decodes the files again, judging them by
 * length, by loudness and by the power at chosen frequencies, since lossy coding rules out
 * comparing samples. The parameterised test covers plain and fragmented files at several rates and
 * chunk sizes. The other tests cover unhappy endings: a folder that is missing or removed, a
 * writer dropped without finish(), a file-size limit hit midway, and a process killed while
 * writing. One test changes process-wide signal and resource settings, and the kill test needs a
 * helper program under TZ_BINARY_DIR.
 */
#include "../AudioFileTestSignals.h"
#include "support/TempDir.h"
#include "audio/AudioDecoder.h"
#include "audio/AudioFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <signal.h>
#include <sys/resource.h>

using namespace tz;
using namespace tz::test;

namespace {

// One format to try. The chunk is counted in frames, so with two channels each append passes twice
// as many floats.
struct WriterCase {
    int rate;
    int channels;
    std::size_t chunk;  // frames per append: odd sizes cross the encoder's frame boundaries
    bool fragmented = false;
};

class AudioFileWriterRoundTrip : public ::testing::TestWithParam<WriterCase> {};

TEST_P(AudioFileWriterRoundTrip, ToneAndSilenceComeBackInPlace) {
    const auto [rate, channels, chunk, fragmented] = GetParam();
    TempDir dir;
    const QString path = dir.file("tone.m4a");
    // 1.5 s of 440 Hz (1000 Hz on a second channel), 0.5 s of silence, 0.5 s of tone again.
    const auto left = tone(440, 1.5, rate);
    const auto right = tone(1000, 1.5, rate);
    // Frames are interleaved: channel c of frame i sits at i * channels + c, so in stereo frame 3
    // fills slots 6 and 7.
    std::vector<float> interleaved(left.size() * channels);
    for (std::size_t i = 0; i < left.size(); ++i)
        for (int c = 0; c < channels; ++c) interleaved[i * channels + c] = c == 0 ? left[i] : right[i];
    {
        AudioFileWriter writer(path, {rate, channels, 96000, fragmented});
        for (std::size_t at = 0; at < left.size(); at += chunk)
            writer.append(interleaved.data() + at * channels, std::min(chunk, left.size() - at));
        writer.appendSilence(rate / 2);
        writer.append(interleaved.data(), rate / 2);
        // Silence counts as written frames too. The gap and the second tone add rate / 2 each, so
        // at 48000 the total is 72000 + 48000 = 120000 frames, or 2.5 s.
        EXPECT_EQ(writer.framesWritten(), left.size() + rate);
        writer.finish();
        EXPECT_TRUE(writer.isFinished());
        // Finishing is final: a later append has to throw and not drop the audio silently.
        EXPECT_THROW(writer.append(interleaved.data(), 10), AudioFileError);
    }

    AudioDecoder decoder(path, rate, channels);
    EXPECT_EQ(decoder.sourceSampleRate(), rate);
    EXPECT_NEAR(decoder.declaredDuration(), 2.5, 0.05);
    // Room for 3 s, more than the 2.5 s expected, so the loop ends because the decoder has no more
    // and not because the buffer is full. The atEnd() check confirms it.
    std::vector<float> back(std::size_t(3 * rate) * channels);
    std::size_t frames = 0;
    while (std::size_t got = decoder.read(back.data() + frames * channels, std::size_t(3 * rate) - frames))
        frames += got;
    EXPECT_TRUE(decoder.atEnd());
    EXPECT_NEAR(double(frames), 2.5 * rate, 2048);  // within about one encoder frame

    std::vector<float> first(frames), second(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        first[i] = back[i * channels];
        if (channels > 1) second[i] = back[i * channels + 1];
    }
    EXPECT_GT(tonePower(first, 440, rate, rate / 10, rate), 0.02);
    // Neither channel contains 700 Hz, so power there would mean distortion or a wrong sample
    // rate.
    EXPECT_LT(tonePower(first, 700, rate, rate / 10, rate), 1e-4);
    if (channels > 1) {
        // Finding 1000 Hz here shows that the second channel kept its own signal and was not
        // filled from the first.
        EXPECT_GT(tonePower(second, 1000, rate, rate / 10, rate), 0.02);
    }
    // The silent gap stays silent and sits where it was written.
    EXPECT_LT(rms(first, std::size_t(1.6 * rate), std::size_t(0.3 * rate)), 0.01);
    // The gap runs from 1.5 to 2.0 s and is measured from 1.6 to 1.9 s. The second tone runs from
    // 2.0 to 2.5 s and is measured from 2.1 to 2.4 s. The 0.1 s margins keep encoder smearing and
    // small shifts at the edges out of both readings.
    EXPECT_GT(rms(first, std::size_t(2.1 * rate), std::size_t(0.3 * rate)), 0.2);
}

// AAC commonly codes 1024 frames at a time: 480 and 960 fall short of that, 1024 matches it and
// 4410 spans several. At 16000 the first tone has only 24000 frames, so a chunk of 100000 passes
// it in a single append.
INSTANTIATE_TEST_SUITE_P(Formats, AudioFileWriterRoundTrip,
                         ::testing::Values(WriterCase{48000, 1, 480}, WriterCase{48000, 1, 1024},
                                           WriterCase{44100, 2, 4410}, WriterCase{16000, 1, 100000},
                                           WriterCase{48000, 1, 960, true}, WriterCase{44100, 2, 4410, true}));

TEST(AudioFileWriter, FailuresNameTheFile) {
    TempDir dir;
    const QString path = dir.file("missing-folder/out.m4a");
    try {
        AudioFileWriter writer(path, {});
        FAIL() << "expected an error";
    } catch (const AudioFileError& e) {
        EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
    }
    // Zero channels is refused by the constructor itself, even though the folder exists.
    EXPECT_THROW(AudioFileWriter(dir.file("x.m4a"), {48000, 0, 64000}), AudioFileError);
}

TEST(AudioFileWriter, UnfinishedWriterStillLeavesAPlayableFile) {
    TempDir dir;
    const QString path = dir.file("dropped.m4a");
    {
        // No finish() here: the writer's destructor at the end of this scope has to complete the
        // file before it is read back.
        AudioFileWriter writer(path, {});
        const auto samples = tone(440, 1.0, 48000);
        writer.append(samples.data(), samples.size());
    }
    const auto back = AudioDecoder::readAll(path, 48000);
    EXPECT_NEAR(double(back.size()), 48000, 2048);
}

// A fragmented file under a file-size limit (as with a full disk): the write
// that fails loses its own second of audio, the file is cut back to what was
// written, and later audio is written after it once there is room again.
TEST(AudioFileWriter, AFailedWriteLosesOnlyItsOwnAudio) {
    TempDir dir;
    const QString path = dir.file("mic.m4a");
    const int rate = 48000;
    AudioFileWriter writer(path, {rate, 1, 64000, true});
    // Feeds 960 frames, or 20 ms, at a time and counts the appends that throw. It carries on after
    // a failure, as a recording would, so the writer must stay usable after throwing.
    auto append = [&](const std::vector<float>& samples) {
        int failures = 0;
        for (std::size_t at = 0; at < samples.size(); at += 960) {
            try {
                writer.append(samples.data() + at, std::min<std::size_t>(960, samples.size() - at));
            } catch (const AudioFileError&) {
                ++failures;
            }
        }
        return failures;
    };
    EXPECT_EQ(append(tone(440, 2.0, rate)), 0);
    const std::size_t before = writer.bytesCommitted();
    ASSERT_GT(before, 0u);
    // The committed count must match the size on disk, because it serves below as the length to
    // which a failed write is cut back.
    EXPECT_EQ(std::size_t(QFile(path).size()), before);

    // Room for a hundred bytes more: the next fragment does not fit.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    tight.rlim_cur = before + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const int failures = append(tone(440, 1.0, rate));
    // The limit applies to every file the process writes, so it is lifted before the results are
    // checked.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_GE(failures, 1);
    EXPECT_EQ(std::size_t(QFile(path).size()), before) << "a half-written fragment stayed in the file";

    EXPECT_EQ(append(tone(1000, 2.0, rate)), 0);
    EXPECT_NO_THROW(writer.finish());
    const auto back = AudioDecoder::readAll(path, rate);
    // 5 s were offered in three parts. Losing about one second leaves roughly 4 s, so 3.5 s allows
    // for some extra loss but not for a second lost fragment.
    ASSERT_GT(back.size(), std::size_t(3.5 * rate));
    EXPECT_GT(tonePower(back, 440, rate, rate / 10, rate), 0.02);
    // The 1000 Hz tone was appended only after the failure, so finding it in the last second shows
    // that writing resumed.
    EXPECT_GT(tonePower(back, 1000, rate, back.size() - rate, back.size()), 0.02);
}

// A process killed while it writes a fragmented track leaves a file that
// ffprobe and our decoder read, with all but the last second of the audio.
TEST(AudioFileWriter, AFragmentedFileSurvivesAKill) {
    TempDir dir;
    const QString path = dir.file("system.m4a");
    const QString child = qEnvironmentVariable("TZ_BINARY_DIR") + "/tests/audio/logic/tz_audio_killed_writer";
    ASSERT_TRUE(QFile::exists(child)) << child.toStdString();
    QProcess writer;
    writer.start(child, {path, "4"});
    ASSERT_TRUE(writer.waitForStarted(5000));
    ASSERT_TRUE(writer.waitForReadyRead(20000));
    // The child reports this line once its audio is written. Killing it sooner could leave too
    // little in the file for the checks below.
    EXPECT_EQ(writer.readLine().trimmed(), QByteArray("written"));
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(5000));
    // A crash exit shows that the signal ended the child. SIGKILL cannot be caught, so no finish()
    // or destructor ran to tidy the file.
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);

    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration:stream=codec_name", "-of",
                            "default=noprint_wrappers=1", path});
    ASSERT_TRUE(probe.waitForFinished(10000));
    const QString info = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(info.contains("codec_name=aac")) << info.toStdString();
    const auto back = AudioDecoder::readAll(path, 48000);
    EXPECT_GT(back.size(), std::size_t(3.0 * 48000));
    EXPECT_GT(tonePower(back, 440, 48000, 0, back.size()), 0.02);
}

TEST(AudioFileWriter, EmptyFileIsValid) {
    TempDir dir;
    const QString path = dir.file("empty.m4a");
    AudioFileWriter writer(path, {});
    writer.finish();
    EXPECT_TRUE(QFile::exists(path));
    // Encoder padding may decode to a few samples even though nothing was appended, so the check
    // allows a small count and not just zero.
    EXPECT_LT(AudioDecoder::readAll(path, 16000).size(), 2048u);
}

}  // namespace

// A folder removed by someone else is written out again at the finish; one
// thrown away on purpose stays gone.
TEST(AudioFileWriter, AFileWhoseFolderWasRemovedComesBackOnlyWhenItsFolderWasNotThrownAway) {
    TempDir dir;
    for (const bool thrownAway : {false, true}) {
        const QString folder = dir.file(thrownAway ? "discarded" : "cleaned");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/track.m4a";
        AudioFileWriter writer(path, {48000, 1, 64000, true});
        const auto samples = tone(440, 2.0, 48000);
        writer.append(samples.data(), samples.size());
        // The folder is marked before it is removed and before finish(), which is where the file
        // would otherwise be written out again.
        if (thrownAway) AudioFileWriter::forgetFolder(folder);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        // Must not throw in either pass. Without the mark it has to create both the folder and the
        // file anew; with it, neither may reappear.
        writer.finish();
        EXPECT_EQ(QFile::exists(path), !thrownAway) << qPrintable(folder);
        EXPECT_EQ(QFileInfo::exists(folder), !thrownAway) << qPrintable(folder);
    }
}
