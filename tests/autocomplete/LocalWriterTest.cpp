/*
 * Checks when the writing model gives up its memory, using a small generated model file. The
 * release and shutdown tests load through the engine, act through the writer, then read the
 * engine's loaded path, the captured log and the stop flag of the pending unload. A separate table
 * covers the catalog, where exact lookup, the fallback for stored settings and the projector are
 * compared for one id at a time.
 */
#include "autocomplete/LocalWriter.h"

#include "autocomplete/AutocompleteEngine.h"

#include "EngineFixture.h"
#include "app/LogCapture.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;

namespace {

// Compared as a whole log line, so a change to the wording of the message breaks the counts below.
const QString kReleased = QStringLiteral("Writing model released for autocomplete");

class LocalWriterTest : public ::testing::Test {
protected:
    bool loaded() { return runTask(writer.engine().loadedModelPath()).has_value(); }
    int releasedLines() const { return int(lines.count(kReleased)); }

    // The capture holds a pointer to the list, so the list has to be declared before it and is
    // destroyed after it.
    LocalWriter writer;
    QStringList lines;
    LogCapture capture{&lines};
};

TEST_F(LocalWriterTest, ReleaseUnloadsALoadedModelOnceAndThenOnlyAnswersTrue) {
    runTask(writer.engine().load(TinyModels::path()));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(runTask(writer.release()));
    EXPECT_FALSE(loaded());
    EXPECT_EQ(releasedLines(), 1);
    EXPECT_TRUE(lines.contains(QStringLiteral("Model unloaded")));

    lines.clear();
    // A second release still answers true, because true means that no writing model is in memory,
    // not that this call unloaded one.
    EXPECT_TRUE(runTask(writer.release()));
    EXPECT_EQ(releasedLines(), 0) << "nothing was loaded";
    EXPECT_FALSE(lines.contains(QStringLiteral("Model unloaded"))) << "unload() is not called";
}

TEST_F(LocalWriterTest, WhileWritingReleaseRefusesAndTouchesNothing) {
    runTask(writer.engine().load(TinyModels::path()));
    // Fills the pending-unload slot by hand, so that its stop flag shows whether release() touched
    // it.
    writer.unloadTask.emplace();
    writer.setWriting(true);
    EXPECT_FALSE(runTask(writer.release()));
    EXPECT_TRUE(loaded());
    EXPECT_FALSE(writer.unloadTask->stop_requested());
    EXPECT_EQ(releasedLines(), 0);

    // The same release succeeds once writing ends, which ties the refusal above to the writing
    // flag alone.
    writer.setWriting(false);
    EXPECT_TRUE(runTask(writer.release()));
    EXPECT_TRUE(writer.unloadTask->stop_requested()) << "a pending delayed unload is cancelled";
    EXPECT_FALSE(loaded());
}

TEST_F(LocalWriterTest, ShutdownStopsThePendingUnloadAndFreesTheModel) {
    runTask(writer.engine().load(TinyModels::path()));
    writer.unloadTask.emplace();
    writer.shutdown();
    EXPECT_TRUE(writer.unloadTask->stop_requested());
    EXPECT_FALSE(loaded());
}

TEST_F(LocalWriterTest, TheDefaultHookToAutocompleteDoesNothing) {
    // An assertion rather than an expectation, since the next line calls the hook.
    ASSERT_TRUE(writer.releaseOtherModel);
    runTask(writer.releaseOtherModel());
    EXPECT_EQ(writer.engine().latest(), 0);
}

TEST(LocalWritingModelCatalogTest, LooksUpWritingModelsAndTheirProjectorsByExactId) {
    const struct {
        const char* id;
        const char* found;      // nullptr: none
        const char* resolved;   // the model a stored setting stands for
        const char* projector;
    } table[] = {
        {"gemma-4-e4b-it", "gemma-4-e4b-it", "gemma-4-e4b-it", "gemma-4-e4b-it-vision"},
        {"gemma-4-e2b-it", "gemma-4-e2b-it", "gemma-4-e2b-it", "gemma-4-e2b-it-vision"},
        {"", nullptr, "gemma-4-e4b-it", "gemma-4-e4b-it-vision"},
        {"qwen3.5-2b-base", nullptr, "gemma-4-e4b-it", "gemma-4-e4b-it-vision"},  // an autocomplete model
        {"GEMMA-4-E2B-IT", nullptr, "gemma-4-e4b-it", "gemma-4-e4b-it-vision"},
        {"../gemma-4-e2b-it", nullptr, "gemma-4-e4b-it", "gemma-4-e4b-it-vision"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.id);
        // A missing model becomes an empty string on both sides, so a null entry in the table
        // means that nothing may be found. The upper-case id, for example, is not found and
        // resolves to the e4b default, not to the e2b model it resembles.
        const auto found = LocalWritingModelCatalog::model(QString::fromLatin1(row.id));
        EXPECT_EQ(found ? found->id : QString(), row.found ? QString::fromLatin1(row.found) : QString());
        const AutocompleteModel resolved = LocalWritingModelCatalog::resolve(QString::fromLatin1(row.id));
        EXPECT_EQ(resolved.id, QString::fromLatin1(row.resolved));
        EXPECT_EQ(LocalWritingModelCatalog::projector(resolved).value().id, QString::fromLatin1(row.projector));
    }
    // Pins the catalog order too: the e2b model has to stay second.
    EXPECT_EQ(LocalWritingModelCatalog::model(QStringLiteral("gemma-4-e2b-it")), LocalWritingModelCatalog::all().at(1));
    // Autocomplete models take no projector, so the lookup has to come back empty for them.
    for (const auto& m : AutocompleteModelCatalog::all())
        EXPECT_FALSE(LocalWritingModelCatalog::projector(m)) << m.id.toStdString();
}

}  // namespace
