/*
 * Checks the buffer that spools 16 kHz call audio to a private file as 16-bit samples and encodes
 * parts of it into .m4a files on request. Audio goes in through append, and encodeRange encodes
 * from a given frame to the end of what has been spooled. The buffer leaves the position to the
 * caller, who passes the endFrame of one result as the start of the next. The fixture redirects
 * the temp root to a folder of its own before a buffer is made, so spools and uploads land there
 * and can be inspected.
 */
#include "../AudioFileTestHelpers.h"
#include "../AudioFileTestSignals.h"
#include "audio/AudioDecoder.h"
#include "audio/CoachAudioBuffer.h"
#include "core/TempRoot.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;

namespace {

class CoachAudioBufferTest : public ::testing::Test {
protected:
    // Has to come before create, which places the spool under the temp root.
    void SetUp() override { TempRoot::setOverrideForTesting(root.path() + "/private"); }
    void TearDown() override {
        // The buffer is released while the override still stands and before root is destroyed.
        buffer.reset();
        TempRoot::setOverrideForTesting({});
    }

    // A void function because ASSERT_TRUE returns without a value.
    void makeBuffer() {
        buffer = CoachAudioBuffer::create(id);
        ASSERT_TRUE(buffer);
    }
    // Gives the kind of a failed encoding. Exceptions of another type pass through and fail the
    // test.
    CoachAudioBufferError::Kind failureOf(std::int64_t start) {
        try {
            runTask(buffer->encodeRange(start));
        } catch (const CoachAudioBufferError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no failure for " << start;
        // Reached only when the encoding succeeded. The callers here all expect NotEnoughAudio, so
        // this value fails their comparison too.
        return CoachAudioBufferError::Kind::EncodingFailed;
    }

    TempDir root;
    QUuid id = QUuid::createUuid();
    std::shared_ptr<CoachAudioBuffer> buffer;
};

// Values are limited to -1..1, scaled by 32767 and rounded: 0.5 gives 16383.5 and so 16384. The
// scale is symmetric, so -1 becomes -32767 and -32768 is not used. NaN becomes silence.
TEST(CoachAudioBufferSamples, FloatsBecomeSixteenBitValues) {
    struct Case {
        float in;
        int out;
    };
    for (const Case c : {Case{1.5f, 32767}, Case{1.0f, 32767}, Case{-1.5f, -32767}, Case{-1.0f, -32767},
                         Case{0.5f, 16384}, Case{-0.5f, -16384}, Case{0.0f, 0}, Case{std::nanf(""), 0}})
        EXPECT_EQ(CoachAudioBuffer::toInt16(c.in), c.out) << c.in;
}

TEST_F(CoachAudioBufferTest, SpoolsSixteenBitSamplesInThePrivateTempFolder) {
    makeBuffer();
    const QFileInfo spool(buffer->filePath());
    EXPECT_EQ(spool.fileName(), "coach-live-mix-" + id.toString(QUuid::WithoutBraces).toUpper() + ".pcm");
    EXPECT_EQ(spool.absolutePath(), QFileInfo(TempRoot::path()).absoluteFilePath());
    // Masks out the owner's bits, so what is left must be empty: group and others may neither read
    // nor write the call audio.
    EXPECT_EQ(spool.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    buffer->append({0.5f, -0.5f, 1.5f});
    // An empty append is allowed and adds no frames.
    buffer->append({});
    EXPECT_EQ(buffer->totalFrames(), 3);
    QFile file(buffer->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is read while the buffer is still open, so append must already have handed its
    // samples over. Three frames of two bytes make 6, and the empty append added none.
    ASSERT_EQ(bytes.size(), 6);
    const auto* values = reinterpret_cast<const std::int16_t*>(bytes.constData());
    EXPECT_EQ(values[0], 16384);
    EXPECT_EQ(values[1], -16384);
    EXPECT_EQ(values[2], 32767);
}

TEST_F(CoachAudioBufferTest, EncodesTheRangeSinceTheLastRequest) {
    makeBuffer();
    EXPECT_EQ(failureOf(0), CoachAudioBufferError::Kind::NotEnoughAudio);  // nothing yet

    buffer->append(tone(440, 1.5, 16000));  // 24,000 frames
    // 24,000 frames are 1.5 s, which is reported as 2 whole seconds, while endFrame stays exact.
    const auto first = runTask(buffer->encodeRange(0));
    EXPECT_EQ(first.durationSec, 2);
    EXPECT_EQ(first.endFrame, 24000);
    const QString uploadName = QFileInfo(first.url).fileName();
    ASSERT_TRUE(uploadName.startsWith("coach-upload-") && uploadName.endsWith(".m4a")) << uploadName.toStdString();
    // Cuts off the 13 characters of "coach-upload-" in front and the 4 of ".m4a" at the end.
    const QString uploadId = uploadName.mid(13, uploadName.size() - 13 - 4);
    // QUuid yields a null id for text it cannot parse, so this shows that the middle part is a
    // real UUID.
    EXPECT_FALSE(QUuid(uploadId).isNull());
    EXPECT_EQ(uploadId, uploadId.toUpper());
    EXPECT_EQ(QFileInfo(first.url).absolutePath(), QFileInfo(TempRoot::path()).absoluteFilePath());
    AudioDecoder decoder(first.url, 16000);
    EXPECT_EQ(decoder.sourceSampleRate(), 16000);
    EXPECT_EQ(decoder.sourceChannels(), 1);
    const auto audio = AudioDecoder::readAll(first.url, 16000);
    // Compressed audio need not decode to exactly the number of samples that went in, hence the
    // margin.
    EXPECT_NEAR(double(audio.size()), 24000, 1100);
    EXPECT_GT(tonePower(audio, 440, 16000, 2000, 16000), 0.02);

    // A start at the very end leaves an empty range. A negative start is refused with the same
    // kind and is not taken as 0.
    EXPECT_EQ(failureOf(24000), CoachAudioBufferError::Kind::NotEnoughAudio);
    EXPECT_EQ(failureOf(-1), CoachAudioBufferError::Kind::NotEnoughAudio);

    // 70,000 more frames: a range longer than one read piece, only the new part.
    buffer->append(tone(1000, 70000 / 16000.0, 16000));
    // Continues at frame 24,000: 24,000 + 70,000 gives the end at 94,000, and 4.375 s round up to
    // 5.
    const auto second = runTask(buffer->encodeRange(first.endFrame));
    EXPECT_EQ(second.endFrame, 94000);
    EXPECT_EQ(second.durationSec, 5);
    const auto more = AudioDecoder::readAll(second.url, 16000);
    EXPECT_NEAR(double(more.size()), 70000, 1100);
    EXPECT_GT(tonePower(more, 1000, 16000, 2000, 60000), 0.02);
    // The first range held only 440 Hz and the new one only 1000 Hz, so a trace of 440 Hz here
    // would mean that old audio was encoded again.
    EXPECT_LT(tonePower(more, 440, 16000, 2000, 60000), 1e-4);
    EXPECT_TRUE(QFile::exists(first.url));  // upload files belong to the caller
}

TEST_F(CoachAudioBufferTest, DurationIsRoundedUpToWholeSeconds) {
    makeBuffer();
    struct Case {
        std::size_t frames;
        int seconds;
    };
    std::int64_t start = 0;
    // At 16,000 frames a second, 100 frames are a fraction of a second and count as 1, 32,000 are
    // exactly 2 and stay 2, and one frame more makes 3. The ranges follow each other in one spool,
    // starting at frames 0, 100 and 32,100.
    for (const Case c : {Case{100, 1}, Case{32000, 2}, Case{32001, 3}}) {
        buffer->append(std::vector<float>(c.frames, 0.1f));
        const auto range = runTask(buffer->encodeRange(start));
        EXPECT_EQ(range.durationSec, c.seconds) << c.frames;
        EXPECT_EQ(range.endFrame, start + std::int64_t(c.frames));
        start = range.endFrame;
    }
}

TEST_F(CoachAudioBufferTest, ClosingRemovesTheSpoolAndStopsAppends) {
    makeBuffer();
    buffer->append(std::vector<float>(5000, 0.1f));
    buffer->closeAndDelete();
    buffer->append(std::vector<float>(5000, 0.1f));
    // Closing keeps the count at 5,000 and the later append is ignored. Encoding therefore fails
    // on the missing file with AudioFileError, not with NotEnoughAudio.
    EXPECT_EQ(buffer->totalFrames(), 5000);
    EXPECT_FALSE(QFile::exists(buffer->filePath()));
    EXPECT_THROW(runTask(buffer->encodeRange(0)), AudioFileError);
}

// On a full disk the coach's spool, the least valuable copy of the meeting,
// gives its space back to the recording: its file goes at its first failed write.
TEST_F(CoachAudioBufferTest, AFailedWriteRemovesTheSpoolAndEndsBuffering) {
    makeBuffer();
    buffer->append(std::vector<float>(16000, 0.1f));
    EXPECT_EQ(buffer->totalFrames(), 16000);
    LogCapture log;
    {
        // The first 16,000 frames took 32,000 bytes and fit below this limit. It lasts only for
        // this block, so the append further down is refused by the buffer itself and not by the
        // limit.
        FileSizeLimit limit(40000);
        buffer->append(std::vector<float>(16000, 0.1f));  // 64,000 bytes in all: past the limit
        // Unlike after a normal close, the count falls to 0, which is why the encoding at the end
        // reports NotEnoughAudio.
        EXPECT_EQ(buffer->totalFrames(), 0);
    }
    EXPECT_TRUE(log.contains("coach buffer: write failed (File too large) — no further audio buffered, spool removed"))
        << log.lines().join("\n").toStdString();
    EXPECT_FALSE(QFile::exists(buffer->filePath()));
    buffer->append(std::vector<float>(16000, 0.1f));
    EXPECT_EQ(buffer->totalFrames(), 0);
    // There is room again, yet the spool must not be created anew.
    EXPECT_FALSE(QFile::exists(buffer->filePath()));
    EXPECT_EQ(failureOf(0), CoachAudioBufferError::Kind::NotEnoughAudio);
}

TEST_F(CoachAudioBufferTest, UnopenableSpoolGivesNoBuffer) {
    // A plain file takes the place of the temp folder, so no spool can be opened in it. The result
    // is a null buffer and a log line, not an exception.
    TempRoot::setOverrideForTesting(root.file("not-a-folder"));
    writeFile(root.file("not-a-folder"), "a file where the folder should be");
    LogCapture log;
    EXPECT_EQ(CoachAudioBuffer::create(id), nullptr);
    EXPECT_TRUE(log.contains("coach buffer: could not open coach-live-mix-")) << log.lines().join("\n").toStdString();
}

TEST_F(CoachAudioBufferTest, SweepRemovesSpoolsAndUploadsOnly) {
    const QString dir = TempRoot::path();
    writeFile(dir + "/coach-live-mix-OLD.pcm", "x");
    writeFile(dir + "/coach-upload-OLD.m4a", "x");
    // Shares the "live-mix" part and the ending with a coach spool but not the prefix, so the
    // sweep must leave it.
    writeFile(dir + "/live-mix-spool-OLD.pcm", "x");
    writeFile(dir + "/meeting-notes.txt", "x");
    writeFile(dir + "/Coach-Upload-user.m4a", "x");  // not one of ours: names are case-sensitive
    CoachAudioBuffer::sweepStaleFiles();
    // Sorted by name, so the whole list can be compared at once.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name),
              (QStringList{"Coach-Upload-user.m4a", "live-mix-spool-OLD.pcm", "meeting-notes.txt"}));
}

TEST_F(CoachAudioBufferTest, ErrorTexts) {
    EXPECT_STREQ(CoachAudioBufferError(CoachAudioBufferError::Kind::NotEnoughAudio).what(),
                 "Tavi hasn't captured enough of the call yet.");
    EXPECT_STREQ(CoachAudioBufferError(CoachAudioBufferError::Kind::EncodingFailed).what(),
                 "Could not prepare the call audio for transcription.");
}

}  // namespace
