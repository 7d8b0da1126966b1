/*
 * Pins the wording of the memory log lines and the reading of the process's own footprint.
 * MemoryLog puts in a Qt message handler that gathers the lines of one category, and the tests
 * compare them with the expected text. The handler and the footprint source are process-wide, so a
 * test that changes one has to put it back for the next.
 */
#include "core/MemoryFootprint.h"
#include "platform/linux/ProcMemoryInfo.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QStringList>

using namespace tz;

namespace {

// Collects the lines of the "memory" category while it lives.
class MemoryLog {
public:
    MemoryLog() { previous_ = qInstallMessageHandler(&MemoryLog::handle); }
    ~MemoryLog() {
        // The former handler returns first, so no line of a later test lands in the shared list
        // once it is cleared.
        qInstallMessageHandler(previous_);
        QMutexLocker guard(&mutex());
        lines().clear();
    }
    QStringList taken() {
        QMutexLocker guard(&mutex());
        return std::exchange(lines(), {});
    }

private:
    // A Qt message handler is a plain function pointer without an object, so the list and its lock
    // have to be static.
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        // Messages of other categories are swallowed here, not passed on to the former handler.
        if (QByteArray(context.category) != "team.zorvik.corvalis.memory") return;
        QMutexLocker guard(&mutex());
        lines() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;

TEST(MemoryFootprint, FormatPicksTheUnitBeforeRounding) {
    const std::vector<std::pair<std::uint64_t, const char*>> cases{
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {MB, "1.00 MB"},
        {static_cast<std::uint64_t>(212.4 * MB), "212.40 MB"},
        {GB, "1.00 GB"},
        {TB, "1.00 TB"},
        {1024 * TB, "1024.00 TB"},
        {UINT64_MAX, "16777216.00 TB"},
    };
    // The unit follows from the byte count, not from the rounded figure: 1048575 is one byte short
    // of 1 MB, so it stays in KB and rounds to 1024.00. TB is the largest unit, so 2^64 - 1 bytes
    // come out as 2^24 = 16777216 TB.
    for (const auto& [bytes, text] : cases) EXPECT_EQ(MemoryFootprint::format(bytes), text) << bytes;
}

TEST(MemoryFootprint, LinesCarryTheLabelAndASignedDifference) {
    MemoryLog log;
    MemoryFootprint::logRelease("stopLiveMixing", 480 * MB, 402 * MB);
    MemoryFootprint::logRelease("releaseLocalModelsIfIdle", 3 * MB, 3 * MB);
    MemoryFootprint::logRelease("grow", 0, 1536);
    // The current footprint comes before the one at the start: 431 - 412 gives +19.00 MB.
    MemoryFootprint::logHeartbeat(90, 431 * MB, 412 * MB);
    EXPECT_EQ(log.taken(), (QStringList{
                               "footprint @ stopLiveMixing: 480.00 MB \u2192 402.00 MB (-78.00 MB)",
                               "footprint @ releaseLocalModelsIfIdle: 3.00 MB \u2192 3.00 MB (+0 B)",
                               "footprint @ grow: 0 B \u2192 1.50 KB (+1.50 KB)",
                               "footprint @ recording+90s: 431.00 MB (+19.00 MB since start)",
                           }));
    EXPECT_EQ(MemoryFootprint::heartbeatMessage(0, 5 * KB, 5 * KB),
              "footprint @ recording+0s: 5.00 KB (+0 B since start)");
    // The byte counts are unsigned, so 0 - 2048 must come out as a negative difference and not
    // wrap round.
    EXPECT_EQ(MemoryFootprint::heartbeatMessage(-2, 0, 2048), "footprint @ recording+-2s: 0 B (-2.00 KB since start)");
}

TEST(MemoryFootprint, LogReadsThisProcessFromProc) {
    MemoryFootprint::setSource(nullptr);
    MemoryLog log;
    const std::uint64_t bytes = MemoryFootprint::log("launch");
    EXPECT_GT(bytes, 1 * MB);
    const QStringList lines = log.taken();
    ASSERT_EQ(lines.size(), 1);
    // log() returns the figure it wrote; a second reading could already differ.
    EXPECT_EQ(lines[0], "footprint @ launch: " + MemoryFootprint::format(bytes));
}

TEST(MemoryFootprint, AnUnreadableFootprintLogsZero) {
    MemoryFootprint::setSource(std::make_shared<platform::ProcMemoryInfo>("/nonexistent/smaps_rollup"));
    MemoryLog log;
    EXPECT_EQ(MemoryFootprint::currentBytes(), 0u);
    EXPECT_EQ(MemoryFootprint::log("launch"), 0u);
    EXPECT_EQ(log.taken(), QStringList{"footprint @ launch: 0 B"});
    MemoryFootprint::setSource(nullptr);
}

}  // namespace
