/*
 * Passes plain values to the list functions and compares the rows, labels and totals with exact
 * texts. The first test covers which models get a row and in what order, the second how sizes
 * round and change unit.
 */
#include "transcription/models/DownloadedModelsList.h"

#include <gtest/gtest.h>

using namespace tz;

namespace {

namespace List = DownloadedModelsList;

TEST(DownloadedModelsList, ReadyFilesInCatalogOrderAndTheSpeechModelsLast) {
    const QList<CatalogModelFile> autocomplete{{"a1", "Auto One", 1'500'000'000, true},
                                               {"a2", "Auto Two", 900'000'000, false}};  // still downloading
    const QList<CatalogModelFile> writing{{"w1", "Write One", 5'000'000'000, true}};
    const QList<CatalogModelFile> projectors{{"p1", "Write One image projector", 850'000'000, true}};

    // The file a2 is left out because its last field is false, so five candidates give four rows.
    const auto rows = List::rows(autocomplete, writing, projectors, true, 574'100'000);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (DownloadedModelRow{"a1", "Autocomplete", "Auto One", 1'500'000'000}));
    EXPECT_EQ(rows[1], (DownloadedModelRow{"w1", "Writing", "Write One", 5'000'000'000}));
    EXPECT_EQ(rows[2], (DownloadedModelRow{"p1", "Writing", "Write One image projector", 850'000'000}));
    EXPECT_EQ(rows[3], (DownloadedModelRow{"transcription", "Transcription", "Whisper large-v3 turbo", 574'100'000}));
    EXPECT_EQ(rows[3].detail(), QStringLiteral("Transcription · 574.1 MB"));
    EXPECT_EQ(rows[3].deleteLabel(), QStringLiteral("Delete Whisper large-v3 turbo"));
    // 1.5 + 5 + 0.85 + 0.5741 GB is 7.9241 GB, shown with two decimals.
    EXPECT_EQ(List::total(rows), QStringLiteral("7.92 GB in total"));

    // Speech models not ready (preparing, failed, not installed): no row for them.
    const auto withoutSpeech = List::rows(autocomplete, writing, projectors, false, 574'100'000);
    EXPECT_EQ(withoutSpeech.size(), 3);
    EXPECT_EQ(withoutSpeech.back().id, QStringLiteral("p1"));

    // Only the speech models, before their size is measured.
    const auto onlySpeech = List::rows({}, {}, {}, true, 0);
    ASSERT_EQ(onlySpeech.size(), 1);
    EXPECT_EQ(onlySpeech[0].detail(), QStringLiteral("Transcription · 0 bytes"));
    EXPECT_EQ(List::total(onlySpeech), QStringLiteral("0 bytes in total"));

    EXPECT_TRUE(List::rows({}, {}, {}, false, 123).isEmpty());
    // An empty list has no total at all, unlike a listed model of size zero, which gives "0 bytes
    // in total".
    EXPECT_EQ(List::total({}), std::nullopt);
}

// Rounding can carry into the next unit: 999'499 stays 999 KB, but 999'500 would round to 1000 KB
// and so reads 1 MB. KB has no decimals, MB up to one and GB up to two, with trailing zeros
// dropped, so 574'041'195 is 574 MB.
TEST(DownloadedModelsList, FileSizesInDecimalUnits) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {-5, "0 bytes"},          {0, "0 bytes"},           {1, "1 byte"},           {999, "999 bytes"},
        {1'000, "1 KB"},          {12'345, "12 KB"},        {999'499, "999 KB"},     {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},    {574'041'195, "574 MB"},  {999'949'999, "999.9 MB"}, {999'950'000, "1 GB"},
        {1'234'567'890, "1.23 GB"}, {2'100'000'000, "2.1 GB"}, {3'000'000'000'000, "3 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(List::fileSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

}  // namespace
