/*
 * Checks the functions that turn model catalogs, stored settings, machine memory and autocomplete
 * status into the texts, row numbers and flags of a settings tab. Most tests walk a table of
 * inputs and expected results, and print the input when a row fails. The catalog tests depend on
 * the order of the models, since they address them by position. Only the memory reader touches the
 * file system.
 */
#include "popover/settings/AutocompleteSettingsTabPresenter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace tz;
using namespace tz::popover;
using tz::test::TempDir;
namespace P = AutocompleteSettingsTabPresenter;

namespace {

// Being 64-bit, it keeps products such as 16 * GiB from overflowing a 32-bit int.
constexpr qint64 GiB = 1073741824;

TEST(AutocompleteSettingsTabPresenterTest, PickerAndDownloadTextsOfTheCatalogs) {
    // Listed in catalog order, so moving a model breaks the test. Sizes keep one decimal even when
    // it is zero, as in 1.0 GB.
    const QStringList pickers{"Qwen3.5 2B \u00b7 1.3 GB", "Gemma 4 E2B Base \u00b7 3.4 GB", "Qwen3.5 4B \u00b7 2.7 GB",
                              "EuroLLM 1.7B \u00b7 1.0 GB"};
    for (int i = 0; i < pickers.size(); ++i)
        EXPECT_EQ(P::pickerText(AutocompleteModelCatalog::all().at(i)), pickers[i]);
    EXPECT_EQ(P::pickerText(LocalWritingModelCatalog::all().at(0)), QStringLiteral("Gemma 4 E4B Instruct \u00b7 5.0 GB"));
    EXPECT_EQ(P::downloadTitle(AutocompleteModelCatalog::all().at(0)), QStringLiteral("Download (1.3 GB)"));
    for (const auto& projector : LocalWritingModelCatalog::projectors())
        EXPECT_EQ(P::downloadTitle(projector), QStringLiteral("Download (1.0 GB)"));
}

TEST(AutocompleteSettingsTabPresenterTest, AnUnknownIdSelectsNoRowAndTheFirstModelStandsIn) {
    const auto& models = AutocompleteModelCatalog::all();
    EXPECT_EQ(P::pickerIndex(models, QStringLiteral("qwen3.5-4b-base")), 2);
    EXPECT_EQ(P::chosen(models, QStringLiteral("qwen3.5-4b-base")).id, QStringLiteral("qwen3.5-4b-base"));
    // The index and the model differ on purpose: an unknown id gives row -1, so nothing appears
    // selected, while callers still receive a usable model. The last id contains a valid one,
    // which shows that the whole string has to match.
    for (const char* id : {"", "gemma-4-e4b-it", "../qwen3.5-2b-base"}) {
        EXPECT_EQ(P::pickerIndex(models, QString::fromLatin1(id)), -1) << id;
        EXPECT_EQ(P::chosen(models, QString::fromLatin1(id)).id, QStringLiteral("qwen3.5-2b-base")) << id;
    }
    // Rows count from zero, so 1 maps to row 0 and 4 to row 3. Stored 0 is a valid choice placed
    // at row 4, not an unknown value; 6 and -1 match no row.
    const struct {
        qint64 stored;
        int row;
    } table[] = {{1, 0}, {4, 3}, {0, 4}, {6, -1}, {-1, -1}};
    for (const auto& row : table) EXPECT_EQ(P::wordsPerTabIndex(row.stored), row.row) << row.stored;
}

TEST(AutocompleteSettingsTabPresenterTest, TheMemoryWarningStartsBelowNinetyFivePercentOfTheAdvisedMemory) {
    // 16 GiB is 17,179,869,184 bytes, and 95 percent of it falls between two whole bytes. The two
    // neighbouring values pin the boundary: cutting the threshold down to a whole number and
    // comparing with less-than would lose the warning at 16,320,875,724.
    const struct {
        std::optional<qint64> installed;
        int advised;
        bool warns;
    } table[] = {
        {8 * GiB, 8, false},         {8 * GiB, 16, true},   {16 * GiB, 16, false}, {16 * GiB, 8, false},
        {16320875724, 16, true},     {16320875725, 16, false},  // the threshold is 16,320,875,724.8 bytes
        {std::nullopt, 16, false},   // unknown: no warning
    };
    for (const auto& row : table)
        EXPECT_EQ(P::lacksMemory(row.installed, row.advised), row.warns)
            << row.installed.value_or(-1) << " for " << row.advised;
}

TEST(AutocompleteSettingsTabPresenterTest, InstalledMemoryIsMemTotalOfTheMeminfoFile) {
    TempDir dir;
    // The kB of meminfo means 1024 bytes, so 16303412 kB becomes 16,694,693,888 bytes. The line is
    // found by its label, not its position. A value that is no number, or has another unit, gives
    // no result instead of zero or a wrong size.
    const struct {
        const char* content;
        std::optional<qint64> bytes;
    } table[] = {
        {"MemTotal:       16303412 kB\nMemFree:         1234 kB\n", qint64(16303412) * 1024},
        {"MemFree:  1 kB\nMemTotal: 8000000 kB\n", qint64(8000000) * 1024},
        {"MemTotal: lots kB\n", std::nullopt},
        {"MemTotal: 100 MB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : table) {
        const QString path = dir.file("meminfo");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.content);
        // Closing flushes the buffered text to disk before the function under test opens the same
        // path.
        f.close();
        EXPECT_EQ(P::installedMemory(path), row.bytes) << row.content;
    }
    EXPECT_EQ(P::installedMemory(dir.file("missing")), std::nullopt);
    // Called without a path, it reads the real machine, so only a positive amount can be expected.
    EXPECT_GT(P::installedMemory().value_or(0), 0) << "this machine's own";
}

TEST(AutocompleteSettingsTabPresenterTest, TheStatusLineOfEachStatus) {
    using K = AutocompleteStatus::Kind;
    // For Paused and Failed the line repeats the message carried by the status; the other kinds
    // have fixed texts. Off hides the line, and an empty action means that no button text is
    // offered.
    const struct {
        AutocompleteStatus status;
        bool visible;
        const char* text;
        ColorToken color;
        const char* action;
    } table[] = {
        {{K::Off, {}}, false, "", ColorToken::Secondary, ""},
        {{K::Unsupported, {}}, true,
         "Autocomplete needs an X11 session to watch typing in other apps. Log in with an X11 (Xorg) session to use it.",
         ColorToken::Orange, ""},
        {{K::SignedOut, {}}, true, "Sign in to Tavi to use autocomplete.", ColorToken::Secondary, ""},
        {{K::NeedsModel, {}}, true, "Download a model below to start.", ColorToken::Secondary, ""},
        {{K::NeedsAccessibility, {}}, true,
         "Tavi needs the desktop's accessibility support to read the text field and take Tab while a suggestion shows.",
         ColorToken::Secondary, "Turn On"},
        {{K::Loading, {}}, true, "Loading the model\u2026", ColorToken::Secondary, ""},
        {{K::Ready, {}}, true, "Ready. Start typing in any app.", ColorToken::Green, ""},
        {{K::Paused, "Paused in this app."}, true, "Paused in this app.", ColorToken::Secondary, ""},
        {{K::Failed, "The model could not be loaded."}, true, "The model could not be loaded.", ColorToken::Red, ""},
    };
    for (const auto& row : table) {
        const P::StatusLine line = P::statusLine(row.status);
        SCOPED_TRACE(row.text);
        EXPECT_EQ(line.visible, row.visible);
        EXPECT_EQ(line.text, QString::fromUtf8(row.text));
        EXPECT_EQ(line.color, row.color);
        EXPECT_EQ(line.action, QString::fromLatin1(row.action));
        // The spinner has no column because it follows from the kind: Loading alone shows it.
        EXPECT_EQ(line.spinner, row.status.kind == K::Loading);
    }
}

TEST(AutocompleteSettingsTabPresenterTest, DisabledAppRowsSortByNameWithUpperCaseFirst) {
    // Names compare by character code, where Z (90) comes before a (97), so Zed precedes atom. The
    // ids run in a different order from the names, so sorting by id would fail.
    const auto rows = P::disabledRows({{"a.id", "zed"}, {"b.id", "Zed"}, {"c.id", "Atom"}, {"d.id", "atom"}});
    QStringList names;
    for (const auto& row : rows) names << row.second;
    EXPECT_EQ(names, QStringList({"Atom", "Zed", "atom", "zed"}));
}

}  // namespace
