// Speed of the autocomplete engine on a model of about 1 B parameters' shape
// (TinyLlama-like, q4_0, random weights, written once to a cache folder):
//
//  * the time from a request to its first suggested word, with a cold prompt
//    cache (a new text) and a warm one (the writer typed one more letter);
//  * the engine's decode throughput against llama.cpp's own decode of the same
//    tokens in the same run, on a second context of the same model: the
//    generated tokens one at a time, and the prompt as one batch.
//
//   tz_autocomplete_bench [--model FILE] [--threads N] [--runs N]
//
// The model (~620 MB) is kept in $XDG_CACHE_HOME/tavi-zorvik-bench, never in the repository.

#include "autocomplete/AutocompleteEngine.h"

#include "autocomplete/TinyGguf.h"  // the test models' generator

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace tz;

namespace {

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Runs a task to its end in an event loop that sleeps while it waits (the test
// helpers poll, which would take a core from the engine).
template <typename T>
QCoro::Task<void> into(QCoro::Task<T> task, std::optional<T>& out, std::exception_ptr& error, QEventLoop& loop) {
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
}

template <typename T>
T wait(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> out;
    std::exception_ptr error;
    into<T>(std::move(task), out, error, loop);
    if (!out && !error) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

QCoro::Task<bool> loaded(AutocompleteEngine& engine, QString path) {
    co_await engine.load(path);
    co_return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QString text(std::mt19937& rng, int words) {
    static const QStringList vocabulary = QStringLiteral(
        "the quick brown fox jumps over lazy dog and to of in is it that for on with as was at by be this have "
        "from or one had not but what all were we when your can said there use an each which she do how their "
        "meeting today summary notes agenda team project thanks please tomorrow").split(QLatin1Char(' '));
    QStringList out;
    for (int i = 0; i < words; ++i) out << vocabulary[int(rng() % uint32_t(vocabulary.size()))];
    return out.join(QLatin1Char(' '));
}

// llama.cpp's own decode of the same tokens, on a context of its own.
struct Reference {
    llama_model* model = nullptr;
    llama_context* context = nullptr;

    Reference(const QString& path, int threads) {
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        mp.progress_callback = [](float, void*) { return true; };
        model = llama_model_load_from_file(QFile::encodeName(path).constData(), mp);
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx = 4096;
        cp.n_batch = 512;
        cp.n_ubatch = 512;
        cp.n_seq_max = 2;
        cp.kv_unified = true;
        cp.swa_full = true;
        cp.n_threads = threads;
        cp.n_threads_batch = threads;
        cp.no_perf = true;
        if (model) context = llama_init_from_model(model, cp);
    }
    ~Reference() {
        if (context) llama_free(context);
        if (model) llama_model_free(model);
    }
    // Returns the milliseconds of the prompt (one batch) and of the generated tokens (one at a time).
    std::pair<double, double> run(std::vector<int32_t> prompt, std::vector<int32_t> generated) {
        llama_memory_clear(llama_get_memory(context), true);
        auto start = SteadyClock::now();
        llama_decode(context, llama_batch_get_one(prompt.data(), int32_t(prompt.size())));
        const double promptMs = msSince(start);
        start = SteadyClock::now();
        for (int32_t& token : generated) {
            llama_decode(context, llama_batch_get_one(&token, 1));
            (void)llama_get_logits_ith(context, -1);
        }
        return {promptMs, msSince(start)};
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QString modelPath;
    int threads = 4;
    int runs = 12;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--model")) modelPath = args[++i];
        else if (args[i] == QLatin1String("--threads")) threads = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs")) runs = args[++i].toInt();
    }
    if (modelPath.isEmpty()) {
        const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                                .filePath(QStringLiteral("tavi-zorvik-bench"));
        QDir().mkpath(dir);
        modelPath = QDir(dir).filePath(QStringLiteral("random-1b-q4_0.gguf"));
    }
    if (!QFileInfo::exists(modelPath)) {
        std::printf("writing %s …\n", qPrintable(modelPath));
        test::TinyGgufOptions o;
        o.vocab = 32000;
        o.embd = 2048;
        o.layers = 22;
        o.heads = 32;
        o.kvHeads = 4;
        o.ff = 5632;
        o.type = test::TinyGgufOptions::Type::Q4_0;
        o.fillWithText = true;
        if (auto error = test::writeTinyGguf(modelPath.toStdString(), o)) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return 1;
        }
    }
    std::printf("model %s (%.0f MB), %d threads\n", qPrintable(modelPath), QFileInfo(modelPath).size() / 1e6, threads);

    AutocompleteEngine engine(4096, threads);
    try {
        wait(loaded(engine, modelPath));
    } catch (const AutocompleteEngineError& error) {
        std::fprintf(stderr, "load failed: %s (%s)\n", error.what(), qPrintable(error.detail()));
        return 1;
    }
    Reference reference(modelPath, threads);
    if (!reference.context) {
        std::fprintf(stderr, "reference context failed\n");
        return 1;
    }
    std::mt19937 rng(1);
    auto suggest = [&](const QString& header, const QString& base, const QString& required, int words) {
        return wait(engine.suggest(AutocompleteRequest{header, base, required, words}));
    };
    for (int i = 0; i < 3; ++i) suggest({}, text(rng, 40), {}, 2);  // warm-up
    std::printf("warmed up\n");

    // Time to the first suggested word.
    std::vector<double> cold, warm;
    for (int i = 0; i < runs; ++i) {
        const QString header = QStringLiteral("Writer: ") + text(rng, 60) + QStringLiteral("\n\nThe writer's text:\n");
        const QString base = text(rng, 80);
        auto start = SteadyClock::now();
        suggest(header, base, {}, 1);
        cold.push_back(msSince(start));
        start = SteadyClock::now();
        suggest(header, base, QStringLiteral("t"), 1);
        warm.push_back(msSince(start));
    }
    std::printf("first word, new text (~%d prompt tokens): median %.1f ms\n",
                int(engine.lastRunStatsForTesting().promptTokens.size()), median(cold));
    std::printf("first word, one more letter typed (cached prompt): median %.1f ms\n", median(warm));

    // Decode throughput: the engine against llama.cpp on the same tokens. Each text runs
    // through the engine (whole prompt evaluated), then llama.cpp decodes the same prompt in one
    // batch and the same generated tokens one at a time, then the engine generates again on its
    // cached prompt; the two engine runs bracket the reference in time.
    double engineGenMs = 0, engineDecodeMs = 0, refGenMs = 0, enginePromptMs = 0, refPromptMs = 0;
    size_t generated = 0, promptTokens = 0;
    for (int i = 0; i < runs; ++i) {
        engine.advanceTicket();
        const QString base = QString::number(i) + QLatin1Char(' ') + text(rng, 300);  // a new text
        suggest({}, base, {}, 8);
        const auto first = engine.lastRunStatsForTesting();
        if (first.generatedTokens.empty()) continue;
        const auto [rp, rg] = reference.run(first.promptTokens, first.generatedTokens);
        suggest({}, base, {}, 8);
        const auto second = engine.lastRunStatsForTesting();
        if (second.generatedTokens != first.generatedTokens) {
            std::fprintf(stderr, "the engine was not deterministic\n");
            return 1;
        }
        engineGenMs += (first.generationMilliseconds + second.generationMilliseconds) / 2;
        engineDecodeMs += (first.generationDecodeMilliseconds + second.generationDecodeMilliseconds) / 2;
        refGenMs += rg;
        enginePromptMs += first.promptMilliseconds;
        refPromptMs += rp;
        generated += first.generatedTokens.size();
        promptTokens += first.promptTokens.size();
    }
    if (generated == 0) {
        std::fprintf(stderr, "the model generated nothing\n");
        return 1;
    }
    const double engineTps = 1000.0 * double(generated) / engineGenMs;
    const double refTps = 1000.0 * double(generated) / refGenMs;
    std::printf("generation: engine %.1f tok/s, llama.cpp %.1f tok/s over %zu tokens: ratio %.3f (overhead %.1f %%)\n",
                engineTps, refTps, generated, engineTps / refTps, 100.0 * (refTps / engineTps - 1.0));
    std::printf("generation: the engine's own time outside llama_decode: %.1f %% of its decode time\n",
                100.0 * (engineGenMs - engineDecodeMs) / engineDecodeMs);
    const double enginePps = 1000.0 * double(promptTokens) / enginePromptMs;
    const double refPps = 1000.0 * double(promptTokens) / refPromptMs;
    std::printf("prompt: engine %.1f tok/s (chunks of 256), llama.cpp %.1f tok/s (one batch) over %zu tokens: ratio %.3f "
                "(overhead %.1f %%)\n",
                enginePps, refPps, promptTokens, enginePps / refPps, 100.0 * (refPps / enginePps - 1.0));
    engine.shutdown();
    return 0;
}
