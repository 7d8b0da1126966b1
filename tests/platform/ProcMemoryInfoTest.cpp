/*
 * Checks the footprint parser on a fixed rollup text, its empty result for missing fields or a
 * missing file, and a real reading of this process.
 */
#include "platform/linux/ProcMemoryInfo.h"

#include <gtest/gtest.h>

using tz::platform::ProcMemoryInfo;

TEST(ProcMemoryInfo, SumsProportionalAnonymousAndFileMemory) {
    const QByteArray rollup =
        "55d0c0a4c000-7ffd2a1f1000 ---p 00000000 00:00 0 [rollup]\n"
        "Rss:               12000 kB\nPss:               9000 kB\n"
        "Pss_Anon:           6000 kB\nPss_File:           2500 kB\nPss_Shmem:           500 kB\n";
    // Rss, Pss and Pss_Shmem stay out of the sum: 6000 + 2500 = 8500 kB, or 8,704,000 bytes.
    EXPECT_EQ(ProcMemoryInfo::parseRollup(rollup), (6000ull + 2500ull) * 1024);
    EXPECT_EQ(ProcMemoryInfo::parseRollup("Rss: 1 kB\n"), std::nullopt);
    EXPECT_EQ(ProcMemoryInfo("/nonexistent/smaps_rollup").physicalFootprint(), std::nullopt);
}

TEST(ProcMemoryInfo, ReadsThisProcess) {
    auto bytes = ProcMemoryInfo().physicalFootprint();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, 1024u * 1024u);
}
