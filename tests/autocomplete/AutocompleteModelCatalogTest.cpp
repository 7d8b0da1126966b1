/*
 * Pins the literal contents of the model lists and checks what is derived from them: lookup by id,
 * download addresses and names on disk. Expected rows are compared field by field through one
 * helper, while rules that hold across the three lists run over their concatenation. Revisions and
 * digests are checked for shape, not value, so a build may configure them. The last test changes
 * process-wide settings, the hub address and the models folder, and passes an empty value to each
 * before it ends so that other tests don't inherit them.
 */
#include "autocomplete/AutocompleteModelCatalog.h"
#include "autocomplete/AutocompleteModelStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QSet>

using namespace tz;

namespace {

// Expected values for one entry, kept as plain literals so the tables stay readable. Revision and
// digest have no column here because the invariants test checks their form.
struct Row {
    const char* id;
    const char* name;
    const char* summary;
    const char* repositoryName;  // after the owner's "/"
    const char* fileName;
    qint64 bytes;
    int memory;
    const char* storedName;  // nullptr: none
};

// ASSERT_EQ returns from this helper alone, which is why it must return void. A wrong count
// therefore skips the loop, keeping at() within range, but the calling test carries on with its
// next list.
void expectRows(const QList<AutocompleteModel>& list, std::initializer_list<Row> rows) {
    ASSERT_EQ(list.size(), qsizetype(rows.size()));
    int i = 0;
    for (const Row& row : rows) {
        const AutocompleteModel& m = list.at(i++);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(m.id, QString::fromUtf8(row.id));
        EXPECT_EQ(m.name, QString::fromUtf8(row.name));
        EXPECT_EQ(m.summary, QString::fromUtf8(row.summary));
        // Section 1 onwards is the text after the first slash: "unsloth/gemma-4-E4B-it-GGUF" gives
        // "gemma-4-E4B-it-GGUF". The owner before it may be any non-empty text.
        EXPECT_EQ(m.repository.section(QLatin1Char('/'), 1), QString::fromUtf8(row.repositoryName));
        EXPECT_FALSE(m.repository.section(QLatin1Char('/'), 0, 0).isEmpty());
        EXPECT_EQ(m.fileName, QString::fromUtf8(row.fileName));
        EXPECT_EQ(m.bytes, row.bytes);
        EXPECT_EQ(m.advisedMemoryGB, row.memory);
        // A null pointer becomes nullopt, so an entry without a stored name stays distinct from
        // one whose stored name is empty.
        EXPECT_EQ(m.storedName, row.storedName ? std::optional(QString::fromUtf8(row.storedName)) : std::nullopt);
    }
}

// Joins 4 autocomplete models, 2 writing models and 2 projectors, which gives the 8 entries the
// uniqueness checks count on.
QList<AutocompleteModel> everything() {
    return AutocompleteModelCatalog::all() + LocalWritingModelCatalog::all() + LocalWritingModelCatalog::projectors();
}

TEST(AutocompleteModelCatalog, ListsEveryRowInOrder) {
    expectRows(AutocompleteModelCatalog::all(),
               {
                   {"qwen3.5-2b-base", "Qwen3.5 2B", "Recommended. Fast, good in German and English.",
                    "Qwen3.5-2B-Base-GGUF", "Qwen3.5-2B-Base.Q4_K_M.gguf", 1274396800, 8, nullptr},
                   {"gemma-4-e2b-base", "Gemma 4 E2B Base", "Google's small model. Similar to Qwen 2B, larger download.",
                    "gemma-4-E2B-i1-GGUF", "gemma-4-E2B.i1-Q4_K_M.gguf", 3427862240, 16, nullptr},
                   {"qwen3.5-4b-base", "Qwen3.5 4B",
                    "More specific wording, about half as fast. For computers with 16 GB or more.",
                    "Qwen3.5-4B-Base-GGUF", "Qwen3.5-4B-Base.Q4_K_M.gguf", 2708804608, 16, nullptr},
                   {"eurollm-1.7b", "EuroLLM 1.7B", "Fastest and smallest. Good in German, weaker in English.",
                    "EuroLLM-1.7B-GGUF", "EuroLLM-1.7B.Q4_K_M.gguf", 1045156608, 8, nullptr},
               });
    // Order matters beyond display: later tests pair the writing model at an index with the
    // projector at the same index.
    expectRows(LocalWritingModelCatalog::all(),
               {
                   {"gemma-4-e4b-it", "Gemma 4 E4B Instruct",
                    "Recommended for writing on this computer. Better drafts, larger download.",
                    "gemma-4-E4B-it-GGUF", "gemma-4-E4B-it-Q4_K_M.gguf", 4977171584, 16, nullptr},
                   {"gemma-4-e2b-it", "Gemma 4 E2B Instruct", "Faster and smaller. Fine for short replies.",
                    "gemma-4-E2B-it-GGUF", "gemma-4-E2B-it-Q4_K_M.gguf", 3106738272, 8, nullptr},
               });
    const char* sees = "Lets the model see the screenshot, not only the text read from it.";
    // Both projectors have the same file name in their repositories, so each needs a stored name
    // to avoid clashing in a single models folder.
    expectRows(LocalWritingModelCatalog::projectors(),
               {
                   {"gemma-4-e4b-it-vision", "Image understanding for Gemma 4 E4B", sees, "gemma-4-E4B-it-GGUF",
                    "mmproj-F16.gguf", 990372672, 16, "gemma-4-E4B-it-mmproj-F16.gguf"},
                   {"gemma-4-e2b-it-vision", "Image understanding for Gemma 4 E2B", sees, "gemma-4-E2B-it-GGUF",
                    "mmproj-F16.gguf", 985654080, 8, "gemma-4-E2B-it-mmproj-F16.gguf"},
               });
    // The row helper accepts any owner, so the full repository is pinned here.
    EXPECT_EQ(LocalWritingModelCatalog::all().at(0).repository, QStringLiteral("unsloth/gemma-4-E4B-it-GGUF"));
    EXPECT_EQ(LocalWritingModelCatalog::all().at(1).repository, QStringLiteral("unsloth/gemma-4-E2B-it-GGUF"));
}

TEST(AutocompleteModelCatalog, KeepsItsInvariants) {
    // Checks the build's configured values too: a digest in capitals would never match a download.
    const QRegularExpression revision(QStringLiteral("^[0-9a-f]{40}$"));
    // A SHA-256 digest is 256 bits, which makes 64 hex digits at 4 bits each.
    const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    // Sets drop duplicates, so two entries sharing an id or a disk name would leave fewer than 8
    // elements. Update both counts when adding a model.
    QSet<QString> ids;
    QSet<QString> diskNames;
    for (const auto& m : everything()) {
        SCOPED_TRACE(m.id.toStdString());
        ids.insert(m.id);
        diskNames.insert(m.diskName());
        EXPECT_TRUE(revision.match(m.revision).hasMatch()) << m.revision.toStdString();
        EXPECT_TRUE(digest.match(m.sha256).hasMatch()) << m.sha256.toStdString();
    }
    EXPECT_EQ(ids.size(), 8);
    EXPECT_EQ(diskNames.size(), 8);
    // The four autocomplete repositories belong to one account.
    QSet<QString> owners;
    for (const auto& m : AutocompleteModelCatalog::all()) owners.insert(m.repository.section(QLatin1Char('/'), 0, 0));
    EXPECT_EQ(owners.size(), 1);
    // A projector shares its writing model's repository and revision.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(LocalWritingModelCatalog::projectors().at(i).repository, LocalWritingModelCatalog::all().at(i).repository);
        EXPECT_EQ(LocalWritingModelCatalog::projectors().at(i).revision, LocalWritingModelCatalog::all().at(i).revision);
    }
    const QString base = AutocompleteModelCatalog::hubBaseURL();
    // The repository follows the base directly in a download address, so the base has to bring its
    // own slash.
    EXPECT_TRUE(base.endsWith(QLatin1Char('/')));
    // A text such as "models/" is a valid URL but a relative one, hence the second condition.
    EXPECT_TRUE(QUrl(base).isValid() && !QUrl(base).isRelative());
}

// Lookup doesn't trim or fold case. For "Qwen3.5-2B-Base", model() yields nothing, while resolve()
// falls back to the entry "qwen3.5-2b-base", as it does for the empty id.
TEST(AutocompleteModelCatalog, FindsAutocompleteModelsByExactId) {
    struct Case {
        const char* id;
        const char* found;  // nullptr: none
    } cases[] = {
        {"qwen3.5-2b-base", "qwen3.5-2b-base"},
        {"eurollm-1.7b", "eurollm-1.7b"},
        {"", nullptr},
        {"gemma-4-e4b-it", nullptr},  // a writing model is not an autocomplete model
        {"Qwen3.5-2B-Base", nullptr},
        {" qwen3.5-2b-base", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto found = AutocompleteModelCatalog::model(QString::fromUtf8(c.id));
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt,
                  c.found ? std::optional(QString::fromUtf8(c.found)) : std::nullopt);
        EXPECT_EQ(AutocompleteModelCatalog::resolve(QString::fromUtf8(c.id)).id,
                  QString::fromUtf8(c.found ? c.found : "qwen3.5-2b-base"));
    }
}

TEST(AutocompleteModelCatalog, DownloadAddressesAndFileNames) {
    // A fixed base makes the expected addresses independent of the build's configured hub.
    AutocompleteModelCatalog::setHubBaseURLForTesting(QStringLiteral("https://hub.example/"));
    for (const auto& m : everything()) {
        SCOPED_TRACE(m.id.toStdString());
        EXPECT_EQ(m.downloadURL().toString(), QStringLiteral("https://hub.example/") + m.repository +
                                                  QStringLiteral("/resolve/") + m.revision + QLatin1Char('/') +
                                                  m.fileName);
    }
    const AutocompleteModel vision = LocalWritingModelCatalog::projectors().at(1);
    const AutocompleteModel writer = LocalWritingModelCatalog::all().at(1);
    // Uses the writing model's revision for the projector's address, which works because the pair
    // shares a revision.
    EXPECT_EQ(vision.downloadURL().toString(),
              QStringLiteral("https://hub.example/unsloth/gemma-4-E2B-it-GGUF/resolve/") + writer.revision +
                  QStringLiteral("/mmproj-F16.gguf"));
    AutocompleteModelCatalog::setHubBaseURLForTesting({});

    // The projector is stored under its own name; the marker carries the digest's first 16 characters.
    AutocompleteModelStore::setModelsFolderForTesting(QStringLiteral("/models"));
    EXPECT_EQ(AutocompleteModelStore::fileURL(vision), QStringLiteral("/models/gemma-4-E2B-it-mmproj-F16.gguf"));
    EXPECT_EQ(AutocompleteModelStore::partialURL(vision),
              QStringLiteral("/models/gemma-4-E2B-it-mmproj-F16.gguf.download"));
    // Works on a copy with a made-up digest of 16 + 48 = 64 characters. The filler "e" must not
    // show up in the marker name, which proves the cut after 16.
    AutocompleteModel digestKnown = vision;
    digestKnown.sha256 = QStringLiteral("0123456789abcdef") + QString(48, QLatin1Char('e'));
    EXPECT_EQ(AutocompleteModelStore::markerURL(digestKnown),
              QStringLiteral("/models/.gemma-4-E2B-it-mmproj-F16.gguf.0123456789abcdef.verified"));
    AutocompleteModelStore::setModelsFolderForTesting({});
    // Just the end of the default folder is compared, since what comes before it depends on the
    // machine.
    EXPECT_TRUE(AutocompleteModelStore::modelsFolder().endsWith(QStringLiteral("/Tavi Zorvik/Autocomplete Models")));

    // Entries that differ only in the name on disk are not equal.
    AutocompleteModel unnamed = vision;
    // The other fields are copied unchanged, so the inequality can come from the stored name
    // alone.
    unnamed.storedName.reset();
    EXPECT_NE(unnamed, vision);
}

}  // namespace
