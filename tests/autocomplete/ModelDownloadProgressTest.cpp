/*
 * Pins the wording of download progress and the moments at which the monitor reports it. Sizes and
 * labels are checked as plain values; the monitor is driven by a manual clock and a counter
 * variable that the test changes between ticks.
 */
#include "autocomplete/ModelDownloadProgress.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace tz;

namespace {

// KB and MB are cut down, never rounded up: 999,999 bytes stay 999 KB. GB is rounded to two
// decimals, so 3,427,862,240 gives 3.43, where cutting would give 3.42. A negative count reads as
// zero.
TEST(ModelDownloadProgress, SizesInDecimalUnits) {
    struct Case {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {999, "0 KB"},           {1'500, "1 KB"},          {999'999, "999 KB"},
        {1'000'000, "1 MB"},     {985'654'080, "985 MB"},  {999'999'999, "999 MB"},
        {1'274'396'800, "1.27 GB"}, {3'427'862'240, "3.43 GB"}, {-5, "0 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ModelDownloadProgress::size(c.bytes), QString::fromUtf8(c.text));
    }
}

// Nothing written reads as starting, with or without a total. The percentage stops at 100 even
// when more was written than expected, as with 2 MB of 1 MB.
TEST(ModelDownloadProgress, Labels) {
    struct Case {
        qint64 written;
        std::optional<qint64> expected;
        const char* label;
    } cases[] = {
        {0, 1'274'396'800, "Starting download…"},
        {0, std::nullopt, "Starting download…"},
        {637'198'400, 1'274'396'800, "Downloading 637 MB of 1.27 GB (50%)"},
        {5'000'000, std::nullopt, "Downloading… 5 MB so far"},
        {1'274'396'800, 1'274'396'800, "Downloading 1.27 GB of 1.27 GB (100%)"},
        {2'000'000, 1'000'000, "Downloading 2 MB of 1 MB (100%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ((ModelDownloadProgress{c.written, c.expected}.label()), QString::fromUtf8(c.label));
    }
}

TEST(ModelDownloadMonitor, ReportsWhenTheLineChanges) {
    test::ManualClock clock;
    std::optional<std::pair<qint64, qint64>> counters;  // nothing: no transfer yet
    std::vector<ModelDownloadProgress> reports;
    // The callbacks hold references to the counters and the reports, so both are declared before
    // the monitor. The first argument is the total used when the transfer gives none.
    ModelDownloadMonitor monitor(
        1'000'000, Seconds(0.25), [&] { return counters; },
        [&](const ModelDownloadProgress& p) { reports.push_back(p); }, clock);
    EXPECT_TRUE(reports.empty());

    counters = std::pair<qint64, qint64>(0, -1);  // no total reported: the pinned size
    clock.advance(Seconds(0.25));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), (ModelDownloadProgress{0, 1'000'000}));

    // A total of 0 counts as unknown just like -1, so 500,000 of the pinned 1,000,000 gives 50%.
    counters = std::pair<qint64, qint64>(500'000, 0);
    clock.advance(Seconds(0.25));
    counters = std::pair<qint64, qint64>(500'400, 0);  // the same line: not reported again
    clock.advance(Seconds(0.25));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back().label(), QStringLiteral("Downloading 500 KB of 1 MB (50%)"));

    // The 3,000,000 bytes exceed both the reported and the pinned total, so the label drops the
    // total and the percentage.
    counters = std::pair<qint64, qint64>(3'000'000, 2'000'000);  // more than expected: no total
    clock.advance(Seconds(0.25));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back().label(), QStringLiteral("Downloading… 3 MB so far"));

    monitor.cancel();
    counters = std::pair<qint64, qint64>(4'000'000, 0);
    // One second spans four polling intervals, enough to expose a monitor that still runs after
    // cancel().
    clock.advance(Seconds(1));
    EXPECT_EQ(reports.size(), 3u);
}

}  // namespace
