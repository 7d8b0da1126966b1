#include "autocomplete/AutocompleteEngine.h"
#include "autocomplete/AutocompleteModelStore.h"

#include "EngineFixture.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <atomic>

using namespace tz;
using namespace tz::test;

namespace {

constexpr const char* kThe = "\xE2\x96\x81the";

class EngineTest : public ::testing::Test {
protected:
    std::optional<AutocompleteResult> suggest(const QString& base, int maxWords = 4, const QString& required = {}) {
        return runTask(engine.suggest(AutocompleteRequest{QString(), base, required, maxWords}));
    }
    void load(const QString& path) { runTask(engine.load(path)); }

    AutocompleteEngine engine{4096, 1};  // one thread: spinning workers starve on a loaded machine
};

TEST_F(EngineTest, LoadsAndContinuesGreedilyUntilTheRepeatLimit) {
    load(TinyModels::path(kThe));
    EXPECT_EQ(runTask(engine.loadedModelPath()), TinyModels::path(kThe));
    auto result = suggest(QStringLiteral("hello world"), 8);
    ASSERT_TRUE(result);
    // Three identical tokens are used; the fourth ends generation.
    EXPECT_EQ(result->text, QStringLiteral(" the the the"));
    EXPECT_EQ(result->promptTokens, 3);  // <s> ▁hello ▁world
    EXPECT_EQ(result->evaluatedTokens, 3);
    EXPECT_GT(result->milliseconds, 0);
}

TEST_F(EngineTest, StopRules) {
    struct Case {
        const char* favoured;
        int maxWords;
        std::optional<QString> text;
    } cases[] = {
        {kThe, 2, QStringLiteral(" the the")},  // a piece starting with a space after two words stops
        {kThe, 1, QStringLiteral(" the")},
        {"<0x0A>", 4, std::nullopt},  // a line break ends the text before anything was written
        {"</s>", 4, std::nullopt},    // end of generation at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.favoured);
        load(TinyModels::path(c.favoured));
        auto result = suggest(QStringLiteral("hello world"), c.maxWords);
        EXPECT_EQ(result ? std::optional(result->text) : std::nullopt, c.text);
    }
}

TEST_F(EngineTest, LongAndMultiLinePiecesEndTheText) {
    TempDir dir;
    const std::string longPiece(130, 'w');
    TinyGgufOptions options;
    options.vocab = 1024;  // room for every word prefix and the extra pieces
    options.extraPieces = {longPiece, "ab\ncd"};
    struct Case {
        std::string favoured;
        std::optional<QString> text;
        size_t decoded;  // generated tokens that were evaluated
    } cases[] = {
        // The second piece brings the output to 260 bytes: it ends generation before its token is
        // evaluated (and the cleaning finds no word end within 120 characters).
        {longPiece, std::nullopt, 1},
        {"ab\ncd", QStringLiteral("ab"), 0},  // the bytes before the line break end the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.favoured);
        options.favouredToken = tinyGgufTokenId(c.favoured, options);
        ASSERT_GT(*options.favouredToken, 0);
        const QString path = dir.file(QStringLiteral("extra-%1.gguf").arg(*options.favouredToken));
        ASSERT_EQ(writeTinyGguf(path.toStdString(), options), std::nullopt);
        load(path);
        auto result = suggest(QStringLiteral("hello world"), 8);
        EXPECT_EQ(result ? std::optional(result->text) : std::nullopt, c.text);
        EXPECT_EQ(engine.lastRunStatsForTesting().generatedTokens.size(), c.decoded);
    }
}

TEST_F(EngineTest, TypedLettersConstrainTheFirstTokens) {
    load(TinyModels::path(kThe));
    // "▁the" does not begin with "th": single-letter pieces cover the typed bytes first.
    auto result = suggest(QStringLiteral("hello world"), 3, QStringLiteral("th"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->text.startsWith(QStringLiteral(" the"))) << result->text.toStdString();
    const auto stats = engine.lastRunStatsForTesting();
    ASSERT_GE(stats.generatedTokens.size(), 2u);
    EXPECT_EQ(stats.generatedTokens[0], tinyGgufTokenId("t"));
    EXPECT_EQ(stats.generatedTokens[1], tinyGgufTokenId("h"));
}

TEST_F(EngineTest, PromptCacheEvaluatesOnlyWhatChanged) {
    load(TinyModels::path(kThe));
    const QString base = words(20, QStringLiteral("hello"));
    auto first = suggest(base);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->promptTokens, 21);
    EXPECT_EQ(first->evaluatedTokens, 21);

    auto same = suggest(base);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->evaluatedTokens, 1);
    EXPECT_EQ(same->text, first->text);

    auto longer = suggest(base + QStringLiteral(" world world world"));  // k = 3 new tokens
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->evaluatedTokens, 4);

    // Differs at position 11 (after <s> and ten words): the cache is cut there.
    auto edited = suggest(words(10, QStringLiteral("hello")) + QLatin1Char(' ') + words(10, QStringLiteral("world")));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->promptTokens, 21);
    EXPECT_EQ(edited->evaluatedTokens, 10);
    EXPECT_EQ(edited->text, first->text);  // the same greedy continuation on a cut and refilled cache
}

TEST_F(EngineTest, RecurrentMemoryIsEvaluatedAgainWhenAnEarlierTokenChanges) {
    // A state-space model's memory refuses to drop the tail of a sequence: a prompt that differs
    // inside the cached part clears the memory and is evaluated from its start.
    TempDir dir;
    TinyGgufOptions options;
    options.recurrent = true;
    options.fillWithText = true;  // a random continuation: the tokens show the state they came from
    const QString path = dir.file(QStringLiteral("recurrent.gguf"));
    ASSERT_EQ(writeTinyGguf(path.toStdString(), options), std::nullopt);
    load(path);

    // Random pieces may clean up to no text; what was evaluated and generated tells.
    auto run = [&](const QString& base) {
        suggest(base, 8);
        return engine.lastRunStatsForTesting();
    };
    const QString base = words(20, QStringLiteral("hello"));
    const auto first = run(base);
    EXPECT_EQ(first.evaluatedTokens, 21);
    ASSERT_GE(first.generatedTokens.size(), 2u);
    const auto same = run(base);  // sequence 0 kept its state while sequence 1 generated
    EXPECT_EQ(same.evaluatedTokens, 1);
    EXPECT_EQ(same.generatedTokens, first.generatedTokens);
    EXPECT_EQ(run(base + QStringLiteral(" world world world")).evaluatedTokens, 4);

    EXPECT_EQ(run(words(10, QStringLiteral("hello")) + QLatin1Char(' ') + words(10, QStringLiteral("world"))).evaluatedTokens,
              21);
    const auto again = run(base);
    EXPECT_EQ(again.evaluatedTokens, 21);
    EXPECT_EQ(again.generatedTokens, first.generatedTokens);
}

TEST_F(EngineTest, LongPromptsAreEvaluatedInChunksAndBoundedByTheContext) {
    load(TinyModels::path(kThe));
    std::atomic<int> chunks{0};
    engine.setCheckpointHookForTesting([&](AutocompleteEngine::Checkpoint at) {
        if (at == AutocompleteEngine::Checkpoint::BeforeChunk) ++chunks;
    });
    auto result = suggest(words(599));  // 600 tokens: 256 + 256 + 87, then the last alone
    ASSERT_TRUE(result);
    EXPECT_EQ(result->promptTokens, 600);
    EXPECT_EQ(result->evaluatedTokens, 600);
    EXPECT_EQ(chunks.load(), 3);

    EXPECT_TRUE(suggest(words(3998)));        // 3,999 tokens fit a 4,096 context
    EXPECT_FALSE(suggest(words(3999)));       // 4,000 do not
    EXPECT_FALSE(suggest(QString()));         // nothing to continue
}

TEST_F(EngineTest, ANewerTicketStopsWorkAtTheNextCheckAndKeepsWhatWasEvaluated) {
    load(TinyModels::path(kThe));
    int seen = 0;
    engine.setCheckpointHookForTesting([&](AutocompleteEngine::Checkpoint at) {
        if (at == AutocompleteEngine::Checkpoint::BeforeChunk && ++seen == 2) engine.advanceTicket();
    });
    EXPECT_FALSE(suggest(words(599)));  // superseded before its second chunk
    engine.setCheckpointHookForTesting({});
    auto again = suggest(words(599));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->evaluatedTokens, 600 - 256);  // the first chunk stayed cached

    seen = 0;
    engine.setCheckpointHookForTesting([&](AutocompleteEngine::Checkpoint at) {
        if (at == AutocompleteEngine::Checkpoint::BeforeToken && ++seen == 2) engine.advanceTicket();
    });
    EXPECT_FALSE(suggest(words(599)));  // superseded while generating
}

TEST_F(EngineTest, AStaleRequestYieldsNothingWhileTheNewestAnswers) {
    load(TinyModels::path(kThe));
    TaskProbe<std::optional<AutocompleteResult>> older(
        engine.suggest(AutocompleteRequest{QString(), words(500), QString(), 4}));
    TaskProbe<std::optional<AutocompleteResult>> newer(
        engine.suggest(AutocompleteRequest{QString(), words(501), QString(), 4}));
    ASSERT_TRUE(older.waitDone());
    ASSERT_TRUE(newer.waitDone());
    EXPECT_FALSE(older.value());
    ASSERT_TRUE(newer.value());
    EXPECT_EQ(newer.value()->text, QStringLiteral(" the the the"));
}

TEST_F(EngineTest, UnloadDuringGenerationStopsTheRequestThenFreesTheModel) {
    load(TinyModels::path(kThe));
    std::atomic<bool> unloadRequested{false};
    std::optional<TaskProbe<void>> unload;
    engine.setCheckpointHookForTesting([&](AutocompleteEngine::Checkpoint at) {
        if (at != AutocompleteEngine::Checkpoint::BeforeToken || unloadRequested.exchange(true)) return;
        const int64_t ticket = engine.latest();
        QMetaObject::invokeMethod(qApp, [&] { unload.emplace(engine.unload()); }, Qt::QueuedConnection);
        for (int i = 0; i < 500 && engine.latest() == ticket; ++i) QThread::msleep(10);
    });
    EXPECT_FALSE(suggest(QStringLiteral("hello world")));
    ASSERT_TRUE(unload);
    ASSERT_TRUE(unload->waitDone());
    EXPECT_EQ(runTask(engine.loadedModelPath()), std::nullopt);
    engine.setCheckpointHookForTesting({});
    EXPECT_FALSE(suggest(QStringLiteral("hello world")));

    // Loading again starts from an empty cache.
    load(TinyModels::path(kThe));
    auto result = suggest(QStringLiteral("hello world"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->evaluatedTokens, 3);
}

TEST_F(EngineTest, BrokenFilesFailTheLoadAndLeaveTheEngineEmpty) {
    TempDir dir;
    QFile good(TinyModels::path());
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray model = good.readAll();
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    QByteArray garbage = model.left(8);
    garbage.append(QByteArray(4096, '\xA5'));
    // Vocabularies the library would abort the process on.
    auto damaged = [&](const QString& name, TinyGgufOptions::Damage damage) {
        TinyGgufOptions options;
        options.damage = damage;
        if (auto error = writeTinyGguf(dir.file(name).toStdString(), options)) ADD_FAILURE() << *error;
        return dir.file(name);
    };
    const QString cases[] = {
        damaged(QStringLiteral("duplicate-token.gguf"), TinyGgufOptions::Damage::DuplicateToken),
        damaged(QStringLiteral("short-scores.gguf"), TinyGgufOptions::Damage::ShortScores),
        damaged(QStringLiteral("float-types.gguf"), TinyGgufOptions::Damage::TypesAsFloats),
        damaged(QStringLiteral("number-tokens.gguf"), TinyGgufOptions::Damage::TokensAsNumbers),
        dir.file(QStringLiteral("missing.gguf")),
        write(QStringLiteral("text.gguf"), "This is not a model.\n"),
        write(QStringLiteral("empty.gguf"), {}),
        write(QStringLiteral("head.gguf"), model.left(10)),
        write(QStringLiteral("metadata.gguf"), model.left(2000)),
        write(QStringLiteral("tensors.gguf"), model.left(model.size() - 1000)),
        write(QStringLiteral("garbage.gguf"), garbage),
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        load(TinyModels::path(kThe));
        try {
            load(path);
            ADD_FAILURE() << "loaded";
        } catch (const AutocompleteEngineError& error) {
            EXPECT_EQ(error.kind(), AutocompleteEngineError::Kind::LoadFailed);
            EXPECT_STREQ(error.what(),
                         "The autocomplete model could not be loaded. Delete it and download it again.");
            EXPECT_FALSE(error.detail().isEmpty());
        }
        EXPECT_EQ(runTask(engine.loadedModelPath()), std::nullopt);
        EXPECT_FALSE(suggest(QStringLiteral("hello world")));
    }
    load(TinyModels::path(kThe));
    EXPECT_TRUE(suggest(QStringLiteral("hello world")));
}

TEST_F(EngineTest, ACatalogFileLoadsOnlyWhileVerified) {
    TempDir dir;
    AutocompleteModelStore::setModelsFolderForTesting(dir.path());
    const AutocompleteModel entry = AutocompleteModelCatalog::all().first();
    ASSERT_TRUE(QFile::copy(TinyModels::path(kThe), AutocompleteModelStore::fileURL(entry)));

    // An unverified file (no marker, as after a failed digest) is never loaded.
    EXPECT_THROW(load(AutocompleteModelStore::fileURL(entry)), AutocompleteEngineError);
    EXPECT_THROW(runTask(engine.load(entry)), AutocompleteEngineError);
    EXPECT_EQ(runTask(engine.loadedModelPath()), std::nullopt);

    QFile marker(AutocompleteModelStore::markerURL(entry));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    runTask(engine.load(entry));
    EXPECT_EQ(runTask(engine.loadedModelPath()), AutocompleteModelStore::fileURL(entry));
    EXPECT_TRUE(suggest(QStringLiteral("hello world")));
    AutocompleteModelStore::setModelsFolderForTesting({});
}

TEST(EngineStatics, Utf8TailsAreDroppedAndInvalidBytesReplaced) {
    struct Case {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"caf\xC3\xA9", QStringLiteral("café")},
        {"caf\xC3", QStringLiteral("caf")},                       // half of "é"
        {"smile \xF0\x9F\x98", QStringLiteral("smile ")},         // three of four bytes
        {QByteArray("ab\0cd", 5), QStringLiteral("ab")},           // text ends at a zero byte
        {"a\xFF" "bcdef", QStringLiteral("a\uFFFDb")},            // invalid further in: four bytes shorter, replaced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(AutocompleteEngine::decodeUTF8(c.bytes), c.text);
    }
}

TEST(EngineStatics, BestRequiredTokenFollowsTheTypedBytes) {
    AutocompletePieceTable table;
    table.offsets.push_back(0);
    for (const char* piece : {"", "hello", "he", "help", "x", "hel", "h"}) {
        table.bytes.insert(table.bytes.end(), piece, piece + std::strlen(piece));
        table.offsets.push_back(int32_t(table.bytes.size()));
    }
    struct Case {
        std::vector<float> scores;
        QByteArray required;
        std::optional<AutocompleteConstraintMatch> match;
    } cases[] = {
        {{9, 5, 1, 1, 9, 1, 1}, "hel", AutocompleteConstraintMatch{1, {}, "lo"}},     // "hello" covers and adds
        {{9, 1, 5, 1, 9, 1, 1}, "hel", AutocompleteConstraintMatch{2, "l", {}}},      // "he" leaves "l"
        {{9, 5, 1, 5, 9, 1, 1}, "hel", AutocompleteConstraintMatch{1, {}, "lo"}},     // equal scores: lower id
        {{9, 1, 1, 1, 9, 5, 1}, "hel", AutocompleteConstraintMatch{5, {}, {}}},       // exact cover adds nothing
        {{1, 1, 1, 1, 1, 1, 1}, "zz", std::nullopt},                                  // nothing begins with it
        {{1, 1, 1, 1, 1, 1, 1}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.required.toStdString());
        EXPECT_EQ(AutocompleteEngine::bestRequiredToken(c.scores, table, c.required), c.match);
    }
}

}  // namespace
