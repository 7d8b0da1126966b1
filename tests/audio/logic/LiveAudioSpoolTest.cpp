/*
 * Drives a live audio spool through its life in a real temporary folder: creation, batched
 * appends, reading back, a failed write and removal. The fixture creates a fresh spool for each of
 * its tests, which compare the file's size with what was appended to see when samples leave
 * memory. A sample takes four bytes, so a full batch of 16,000 samples adds 64,000 bytes. The
 * tests without the fixture cover creation in a missing folder and the sweep of leftover files.
 */
#include "../AudioFileTestHelpers.h"
#include "audio/LiveAudioSpool.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <numeric>

using namespace tz;
using namespace tz::test;

namespace {

// Neighbouring samples differ by 1e-5, so a lost, repeated or swapped sample shows up when the
// array is compared after reading back; 16,001 of them run from 0 to 0.16.
std::vector<float> ramp(std::size_t count, float start = 0) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = start + float(i) * 1e-5f;
    return samples;
}

class LiveAudioSpoolTest : public ::testing::Test {
protected:
    TempDir dir;
    QUuid id = QUuid::createUuid();
    std::unique_ptr<LiveAudioSpool> spool = LiveAudioSpool::create(id, dir.path());
};

TEST_F(LiveAudioSpoolTest, WritesInBatchesOfOneSecondAndReadsEverythingBack) {
    ASSERT_TRUE(spool);
    EXPECT_EQ(QFileInfo(spool->filePath()).fileName(),
              "live-mix-spool-" + id.toString(QUuid::WithoutBraces).toUpper() + ".pcm");
    EXPECT_EQ(QFileInfo(spool->filePath()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());

    EXPECT_FALSE(spool->readAll().has_value());  // nothing appended: nothing, not an empty array

    // One sample more than a batch: 15,999 stay in memory, the next completes the batch, and the
    // last one waits for a read.
    const auto samples = ramp(16001);
    spool->append(samples.data(), 15999);
    EXPECT_EQ(fileSize(spool->filePath()), 0);
    spool->append(samples.data() + 15999, 1);
    EXPECT_EQ(fileSize(spool->filePath()), 16000 * 4);
    spool->append(samples.data() + 16000, 1);
    EXPECT_EQ(spool->totalSamples(), 16001u);

    const auto back = spool->readAll();  // flushes the pending sample
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, samples);
    EXPECT_EQ(fileSize(spool->filePath()), 16001 * 4);

    spool->closeAndDelete();
    EXPECT_FALSE(QFile::exists(spool->filePath()));
    // An append after the deletion must not bring the file back.
    spool->append(samples);
    EXPECT_FALSE(QFile::exists(spool->filePath()));
    LogCapture log;
    EXPECT_FALSE(spool->readAll().has_value());
    EXPECT_TRUE(log.contains("live spool: read failed (")) << log.lines().join("\n").toStdString();
}

TEST_F(LiveAudioSpoolTest, ReadCapSkipsTheRead) {
    ASSERT_TRUE(spool);
    spool->append(ramp(16000));
    LogCapture log;
    EXPECT_FALSE(spool->readAll(1000).has_value());
    EXPECT_TRUE(
        log.contains("live spool: 16000 samples exceeds the 1000-sample read cap — skipping the in-memory read"))
        << log.lines().join("\n").toStdString();
    // The cap itself is still allowed: 16,000 samples pass a cap of 16,000.
    EXPECT_EQ(spool->readAll(16000)->size(), 16000u);
}

TEST_F(LiveAudioSpoolTest, WriteFailureBreaksTheSpoolForGood) {
    ASSERT_TRUE(spool);
    spool->append(ramp(16000));
    LogCapture log;
    {
        // The limit ends with this block, so the append further down could write again; the spool
        // must stay broken all the same.
        FileSizeLimit limit(100000);
        spool->append(ramp(16000));  // 128,000 bytes in all: past the limit
    }
    EXPECT_TRUE(spool->isBroken());
    EXPECT_TRUE(log.contains("live spool: write failed (File too large) — dropping the on-disk mix"))
        << log.lines().join("\n").toStdString();
    spool->append(ramp(20000));
    EXPECT_FALSE(spool->readAll().has_value());
    EXPECT_TRUE(QFile::exists(spool->filePath()));  // left for closeAndDelete() or the sweep
}

TEST(LiveAudioSpoolFiles, UnopenableFileGivesNoSpool) {
    TempDir dir;
    LogCapture log;
    EXPECT_EQ(LiveAudioSpool::create(QUuid::createUuid(), dir.file("missing/folder")), nullptr);
    EXPECT_TRUE(log.contains("live spool: could not open live-mix-spool-"));
}

TEST(LiveAudioSpoolFiles, SweepRemovesOnlySpoolFiles) {
    TempDir dir;
    writeFile(dir.file("live-mix-spool-OLD.pcm"), "x");
    // The bare prefix is enough to be swept: no id or extension is needed.
    writeFile(dir.file("live-mix-spool-"), "x");
    writeFile(dir.file("coach-live-mix-A.pcm"), "x");
    writeFile(dir.file("Live-Mix-Spool-user.pcm"), "x");  // not one of ours: names are case-sensitive
    writeFile(dir.file("notes.txt"), "x");
    LiveAudioSpool::sweepStaleFiles(dir.path());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"Live-Mix-Spool-user.pcm", "coach-live-mix-A.pcm", "notes.txt"}));
}

}  // namespace
