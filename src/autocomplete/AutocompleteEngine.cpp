/*
 * Turns a prompt into a short greedy continuation with a llama.cpp model, evaluating only the part
 * of the prompt that differs from the last one. The public coroutines post jobs to one serial
 * queue, and the functions that touch State run there, so the model, context and token cache need
 * no lock; the ticket and the run stats are read from other threads and have a mutex each. A
 * request takes a new ticket before it is queued, and the job compares it with the latest one
 * between steps to see whether it should stop. Sequence 0 of the context holds the reusable
 * prompt, while sequence 1 is a throwaway copy for the generated tokens. Loading must succeed
 * completely before State is filled, and unloading empties it again.
 */
#include "autocomplete/AutocompleteEngine.h"

#include "autocomplete/AutocompleteModelStore.h"
#include "autocomplete/AutocompleteText.h"
#include "autocomplete/GgufFile.h"
#include "autocomplete/LlamaRuntime.h"
#include "core/Log.h"
#include "core/SerialQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <llama.h>

#include <algorithm>
#include <chrono>
#include <thread>

TZ_LOGGING_CATEGORY(lcEngine, "autocomplete-engine")

namespace tz {

namespace {

// Upper bound on the tokens evaluated between two ticket checks: a smaller value lets an outdated
// request stop sooner, at the price of more decode calls.
constexpr int kChunkTokens = 256;
constexpr int kBatchTokens = 512;  // the context's batch limit; chunks stay within it
// Context positions kept free for the output. With a context of 2048 tokens, the longest prompt
// accepted is 1951 tokens.
constexpr int kPromptReserve = 96;
// Tested after a piece is appended, so the output can exceed it by part of the last piece.
constexpr int kMaxOutputBytes = 241;

using SteadyClock = std::chrono::steady_clock;

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Words of the output decoded with invalid bytes replaced: maximal runs of non-whitespace.
int wordCount(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    int words = 0;
    bool inWord = false;
    for (QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord) ++words;
        // A word is counted at its first character, so "two words" gives 2, and a word split over
        // several pieces still counts once.
        inWord = !space;
    }
    return words;
}

// hardware_concurrency() may return 0 when the count is unknown, which is treated as one core. The
// lower clamp matters there: 1 / 2 is 0 and becomes 1 thread, while 16 cores give 4.
int generationThreads() {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cores / 2, 1, 4);
}

// Same rule as for generation but with a higher ceiling: 16 cores give 8 threads for evaluating
// the prompt.
int batchThreads() {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cores / 2, 1, 8);
}

}  // namespace

// ---------------------------------------------------------------------------

AutocompleteEngineError::AutocompleteEngineError(Kind kind, QString detail)
    : std::runtime_error(description(kind).toStdString()), kind_(kind), detail_(std::move(detail)) {}

// The constructor passes this text to runtime_error, so what() carries the sentence for the user
// while the technical detail stays in detail().
QString AutocompleteEngineError::description(Kind kind) {
    switch (kind) {
    case Kind::Unsupported:
        return QStringLiteral("Autocomplete cannot run local models on this computer.");
    case Kind::LoadFailed:
        return QStringLiteral("The autocomplete model could not be loaded. Delete it and download it again.");
    case Kind::ContextFailed:
        return QStringLiteral("The autocomplete model could not start. There may not be enough free memory.");
    }
    return {};
}

std::span<const uint8_t> AutocompletePieceTable::piece(int32_t token) const {
    // A token needs its own offset and the next one. With 3 tokens there are 4 offsets, so token 2
    // is the last valid id; anything outside gives an empty span, the same as a token without
    // text.
    if (token < 0 || size_t(token) + 1 >= offsets.size()) return {};
    return std::span<const uint8_t>(bytes.data() + offsets[size_t(token)],
                                    size_t(offsets[size_t(token) + 1] - offsets[size_t(token)]));
}

// Holds the raw llama.cpp handles, which unloadOnQueue() frees. The model, context and vocabulary
// are either all set or all null, because loadOnQueue() assigns them together at its end.
struct AutocompleteEngine::State {
    llama_model* model = nullptr;
    llama_context* context = nullptr;
    const llama_vocab* vocab = nullptr;
    std::optional<QString> loadedPath;
    void* vision = nullptr;  // image projector of a writing model; this build has none to load
    std::optional<QString> loadedProjectorPath;
    // The tokens whose evaluation sequence 0 holds, in order from position 0. Both must change
    // together: a mismatch would make a later request reuse positions that belong to other text.
    std::vector<int32_t> cached;
    AutocompletePieceTable pieces;
    std::function<void(Checkpoint)> checkpointHook;
};

AutocompleteEngine::AutocompleteEngine(int contextTokens, int threads)
    : contextTokens_(contextTokens),
      threads_(threads),
      state_(std::make_unique<State>()),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("team.zorvik.autocomplete-engine"))) {}

AutocompleteEngine::~AutocompleteEngine() {
    shutdown();
    queue_.reset();  // joins the queue before the state goes
}

int64_t AutocompleteEngine::latest() const {
    std::lock_guard lock(ticketMutex_);
    return latest_;
}

// No request holds the number this produces, so the running and waiting ones all become outdated
// without a new one taking their place.
void AutocompleteEngine::advanceTicket() {
    std::lock_guard lock(ticketMutex_);
    ++latest_;
}

void AutocompleteEngine::setCheckpointHookForTesting(std::function<void(Checkpoint)> hook) {
    // The hook lives in State, so it is set on the queue; draining afterwards means it is in place
    // when this returns.
    queue_->post([this, hook = std::move(hook)]() mutable { state_->checkpointHook = std::move(hook); });
    queue_->drain();
}

AutocompleteEngine::RunStats AutocompleteEngine::lastRunStatsForTesting() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

void AutocompleteEngine::drainForTesting() { queue_->drain(); }

// --- load and unload ---------------------------------------------------------

QCoro::Task<void> AutocompleteEngine::load(QString path) {
    auto job = [this, path] { loadOnQueue(path); };
    co_await queue_->run(std::move(job));
}

QCoro::Task<void> AutocompleteEngine::load(AutocompleteModel model) {
    auto job = [this, model] {
        // Checked inside the job, so the answer is the one that holds when the load starts and not
        // when it was asked for.
        if (!AutocompleteModelStore::isInstalled(model)) {
            // loadOnQueue() is not reached on this path, so the previous model has to be dropped
            // here to leave the engine empty after the error.
            unloadOnQueue();
            throw AutocompleteEngineError(AutocompleteEngineError::Kind::LoadFailed,
                                          QStringLiteral("model %1 is not installed").arg(model.id));
        }
        loadOnQueue(AutocompleteModelStore::fileURL(model));
    };
    co_await queue_->run(std::move(job));
}

void AutocompleteEngine::loadOnQueue(const QString& path) {
    // Unloading first means that two models are never held by this engine at once, and that every
    // failure below leaves it empty.
    unloadOnQueue();
    // Always throws, so the code after a call to it can rely on the check having passed.
    auto fail = [&](AutocompleteEngineError::Kind kind, const QString& detail) {
        qCWarning(lcEngine).noquote() << "Model load failed:" << detail;
        throw AutocompleteEngineError(kind, detail);
    };

    // A file of the catalog's folder is only ever loaded while it is verified: an
    // older file left behind by a download whose digest failed has no marker.
    if (auto entry = AutocompleteModelStore::entryForFile(path); entry && !AutocompleteModelStore::isInstalled(*entry)) {
        fail(AutocompleteEngineError::Kind::LoadFailed, QStringLiteral("%1 is not a verified model file").arg(path));
    }
    if (!LlamaRuntime::ensureStarted()) {
        fail(AutocompleteEngineError::Kind::Unsupported, QStringLiteral("no compute back end could be loaded"));
    }
    // llama.cpp is handed only files whose header reads as GGUF and whose tensor
    // data lies within the file.
    if (auto problem = GgufFile::check(path)) {
        fail(AutocompleteEngineError::Kind::LoadFailed, QStringLiteral("%1: %2").arg(path, *problem));
    }

    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = 0;
    // Returning true lets the load go on; false would abort it.
    modelParams.progress_callback = [](float, void*) { return true; };
    modelParams.progress_callback_user_data = nullptr;
    const QByteArray nativePath = QFile::encodeName(path);
    llama_model* model = llama_model_load_from_file(nativePath.constData(), modelParams);
    if (!model) fail(AutocompleteEngineError::Kind::LoadFailed, QStringLiteral("%1 could not be read as a model").arg(path));

    llama_context_params contextParams = llama_context_default_params();
    contextParams.n_ctx = uint32_t(contextTokens_);
    contextParams.n_batch = kBatchTokens;
    contextParams.n_ubatch = kBatchTokens;
    // Sequence 0 for the cached prompt and sequence 1 for the generation.
    contextParams.n_seq_max = 2;
    contextParams.kv_unified = true;  // both sequences share the whole context; prefix copies are metadata only
    contextParams.swa_full = true;    // sliding-window layers keep every position, so the prefix can be cut
    // A positive thread count from the constructor applies to both kinds of work; otherwise each
    // has its own default.
    contextParams.n_threads = threads_ > 0 ? threads_ : generationThreads();
    contextParams.n_threads_batch = threads_ > 0 ? threads_ : batchThreads();
    contextParams.no_perf = true;
    llama_context* context = llama_init_from_model(model, contextParams);
    if (!context) {
        // State does not hold the model yet, so it must be freed here before the exception leaves
        // the function.
        llama_model_free(model);
        fail(AutocompleteEngineError::Kind::ContextFailed, QStringLiteral("no context for %1").arg(path));
    }

    const llama_vocab* vocab = llama_model_get_vocab(model);
    const int vocabSize = llama_vocab_n_tokens(vocab);
    // Pieces are rendered once per load, so that choosing a token can scan the whole vocabulary
    // without calling llama.cpp for each entry. Pieces "a", "" and "bc" give the offsets 0, 1, 1,
    // 3.
    AutocompletePieceTable pieces;
    pieces.offsets.reserve(size_t(vocabSize) + 1);
    pieces.offsets.push_back(0);
    std::vector<char> buffer(256);
    for (int t = 0; t < vocabSize; ++t) {
        // The final false leaves special tokens unrendered; their pieces stay empty, which the
        // generation loop relies on.
        int n = llama_token_to_piece(vocab, t, buffer.data(), int32_t(buffer.size()), 0, false);
        // A negative result is the size needed, negated. The larger buffer is kept for the tokens
        // that follow.
        if (n < 0) {
            buffer.resize(size_t(-n));
            n = llama_token_to_piece(vocab, t, buffer.data(), int32_t(buffer.size()), 0, false);
        }
        if (n > 0) pieces.bytes.insert(pieces.bytes.end(), buffer.begin(), buffer.begin() + n);
        // Added for empty pieces too; skipping one would shift the offsets of every later token.
        pieces.offsets.push_back(int32_t(pieces.bytes.size()));
    }
    llama_memory_clear(llama_get_memory(context), true);

    // Nothing below can fail the load, so State never shows a half-loaded model.
    state_->model = model;
    state_->context = context;
    state_->vocab = vocab;
    state_->loadedPath = path;
    state_->cached.clear();
    state_->pieces = std::move(pieces);
    qCInfo(lcEngine).noquote() << "Model loaded:" << QFileInfo(path).fileName();
}

QCoro::Task<void> AutocompleteEngine::unload() {
    // Advanced before the job is queued, so that a running request stops at its next check and the
    // unload does not wait for its full output.
    advanceTicket();
    auto job = [this] { unloadOnQueue(); };
    co_await queue_->run(std::move(job));
}

void AutocompleteEngine::shutdown() {
    // The order matters: the ticket stops the running request, the posted job then frees the
    // model, and the drain blocks the calling thread until that is done.
    advanceTicket();
    queue_->post([this] { unloadOnQueue(); });
    queue_->drain();
}

QCoro::Task<std::optional<QString>> AutocompleteEngine::loadedModelPath() {
    // Read on the queue, so the answer reflects the loads and unloads queued before it.
    auto job = [this] { return state_->loadedPath; };
    co_return co_await queue_->run(std::move(job));
}

// Does no harm when nothing is loaded, which lets loading, unloading and shutdown call it freely.
// The checkpoint hook is kept.
void AutocompleteEngine::unloadOnQueue() {
    State& s = *state_;
    s.vision = nullptr;
    s.loadedProjectorPath.reset();
    // The context refers to the model, so it has to be freed first.
    if (s.context) llama_free(s.context);
    if (s.model) llama_model_free(s.model);
    if (s.loadedPath) qCInfo(lcEngine) << "Model unloaded";
    s.context = nullptr;
    s.model = nullptr;
    s.vocab = nullptr;
    s.loadedPath.reset();
    // Token ids and pieces belong to the vocabulary that was just freed and mean nothing to the
    // next model.
    s.cached.clear();
    s.pieces = {};
}

// --- suggestions --------------------------------------------------------------

QCoro::Task<std::optional<AutocompleteResult>> AutocompleteEngine::suggest(AutocompleteRequest request) {
    int64_t ticket;
    {
        std::lock_guard lock(ticketMutex_);
        // Taken before the job is queued: a request still running sees the higher number at its
        // next check. The lock ends with this block, so it is not held across the co_await.
        ticket = ++latest_;
    }
    auto job = [this, request, ticket] { return suggestOnQueue(request, ticket); };
    co_return co_await queue_->run(std::move(job));
}

bool AutocompleteEngine::superseded(int64_t ticket, Checkpoint at) {
    // The hook runs before the comparison, so a test that advances the ticket inside it sees the
    // request stop at this very check.
    if (state_->checkpointHook) state_->checkpointHook(at);
    return latest() != ticket;
}

std::vector<int32_t> AutocompleteEngine::tokenize(const QByteArray& text, bool parseSpecial) const {
    if (!state_->vocab || text.isEmpty()) return {};
    // Sized for one token per byte at most, with some spare entries for those the tokenizer adds
    // itself.
    std::vector<llama_token> buffer(size_t(text.size()) + 16, 0);
    // The true asks for the special tokens the model wants around a text, such as a start token.
    // With parseSpecial false, text that spells a control token is read as ordinary characters.
    const int n = llama_tokenize(state_->vocab, text.constData(), int32_t(text.size()), buffer.data(),
                                 int32_t(buffer.size()), true, parseSpecial);
    // A negative count means that the buffer was too small; it is handled like an empty text, and
    // the caller then gives no suggestion.
    if (n <= 0) return {};
    buffer.resize(size_t(n));
    return buffer;
}

// Evaluates tokens at consecutive positions of one sequence. Callers pass at most kChunkTokens
// tokens, which stays within the batch limit, and `position` must directly follow what the
// sequence already holds.
bool AutocompleteEngine::decode(std::span<const int32_t> tokens, int sequence, int position) {
    if (!state_->context || tokens.empty()) return false;
    llama_batch batch = llama_batch_init(int32_t(tokens.size()), 0, 1);
    for (size_t i = 0; i < tokens.size(); ++i) {
        batch.token[i] = tokens[i];
        batch.pos[i] = position + int32_t(i);
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = sequence;
        // Scores are requested for the last token only, so index -1 in the generation loop refers
        // to that token.
        batch.logits[i] = i + 1 == tokens.size();
    }
    batch.n_tokens = int32_t(tokens.size());
    // Any non-zero result counts as failure, including the positive ones with which llama.cpp
    // reports that no room was found.
    const bool ok = llama_decode(state_->context, batch) == 0;
    llama_batch_free(batch);
    return ok;
}

// After a failed decode the contents of the sequences are uncertain, so the context memory and its
// record in `cached` are emptied together. The next request evaluates its whole prompt, but the
// model stays loaded.
void AutocompleteEngine::failAndReset() {
    if (state_->context) llama_memory_clear(llama_get_memory(state_->context), true);
    state_->cached.clear();
    qCCritical(lcEngine) << "Decode failed; cache cleared";
}

std::optional<AutocompleteResult> AutocompleteEngine::suggestOnQueue(const AutocompleteRequest& request,
                                                                     int64_t ticket) {
    State& s = *state_;
    if (!s.context || !s.vocab) return std::nullopt;
    // Requests that piled up behind a slow one end here, before any work is spent on them.
    if (superseded(ticket, Checkpoint::BeforeTokenize)) return std::nullopt;
    const auto start = SteadyClock::now();

    // The typed part of the current word stays out of the prompt and is enforced during
    // generation. While only that part grows, the prompt is unchanged and one token has to be
    // evaluated again.
    const QByteArray promptText = (request.header + request.base).toUtf8();
    if (promptText.isEmpty()) return std::nullopt;
    const std::vector<int32_t> prompt = tokenize(promptText, false);
    const int n = int(prompt.size());
    if (n == 0 || n >= contextTokens_ - kPromptReserve) return std::nullopt;

    // The prompt cache: sequence 0 holds `cached`; the last prompt token never enters it.
    llama_memory_t memory = llama_get_memory(s.context);
    // Clears what the previous request generated, including one that stopped halfway.
    llama_memory_seq_rm(memory, 1, -1, -1);
    // The last token is held back so that there is always one to decode for fresh scores, even
    // when the rest is cached. A prompt of 600 tokens with an empty cache runs as chunks of 256,
    // 256 and 87 plus that one; the same prompt again evaluates only 1.
    const int target = n - 1;
    size_t common = 0;
    const size_t limit = std::min(s.cached.size(), size_t(target));
    while (common < limit && s.cached[common] == prompt[common]) ++common;
    // Also true when the new prompt is a shorter beginning of the old one: the surplus positions
    // must go, or they would be copied into sequence 1 below.
    if (common < s.cached.size()) {
        if (!llama_memory_seq_rm(memory, 0, llama_pos(common), -1)) {
            // Memory that refuses a partial removal (recurrent layers) starts over.
            llama_memory_clear(memory, true);
            common = 0;
        }
        s.cached.resize(common);
    }
    int evaluated = 0;
    while (s.cached.size() < size_t(target)) {
        // Stopping between chunks loses nothing: `cached` lists exactly the chunks evaluated so
        // far, and the next request can build on them.
        if (superseded(ticket, Checkpoint::BeforeChunk)) return std::nullopt;
        const size_t from = s.cached.size();
        const size_t to = std::min(from + kChunkTokens, size_t(target));
        const std::span<const int32_t> chunk(prompt.data() + from, to - from);
        if (!decode(chunk, 0, int(from))) {
            failAndReset();
            return std::nullopt;
        }
        s.cached.insert(s.cached.end(), chunk.begin(), chunk.end());
        evaluated += int(chunk.size());
    }
    // Generation continues on the copy, so sequence 0 keeps only prompt tokens and needs no repair
    // afterwards.
    llama_memory_seq_cp(memory, 0, 1, -1, -1);
    if (!decode(std::span<const int32_t>(prompt.data() + target, 1), 1, target)) {
        failAndReset();
        return std::nullopt;
    }
    ++evaluated;
    const double promptMs = millisecondsSince(start);
    const auto generationStart = SteadyClock::now();

    // Greedy generation in sequence 1.
    QByteArray required = request.required.toUtf8();
    QByteArray output;
    std::vector<int32_t> generated;
    double decodeMs = 0;
    // No token has the id -1, so the first one never counts as a repeat.
    int32_t previous = -1;
    int repeats = 0;
    int position = n;
    const int vocabSize = s.pieces.vocabSize();
    // Allows several tokens per word plus a fixed margin: 18 steps for one word, 30 for three. It
    // guarantees an end when no other stop condition is met.
    const int budget = std::max(request.maxWords, 1) * 6 + 12;
    for (int step = 0; step < budget; ++step) {
        if (superseded(ticket, Checkpoint::BeforeToken)) return std::nullopt;
        const float* logits = llama_get_logits_ith(s.context, -1);
        if (!logits) return std::nullopt;
        const std::span<const float> scores(logits, size_t(vocabSize));

        int32_t token;
        QByteArray pieceOut;
        // Until the typed bytes are covered, only tokens that agree with them are allowed. With
        // "hel" typed, the piece "he" leaves "l" required and adds nothing to the output; a
        // following "lo" completes it and adds "o".
        if (!required.isEmpty()) {
            auto match = bestRequiredToken(scores, s.pieces, required);
            if (!match) return std::nullopt;
            token = match->token;
            required = match->stillRequired;
            pieceOut = match->added;
        } else {
            // max_element returns the first of equal scores, so the lowest id wins, as in
            // bestRequiredToken().
            token = int32_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
            if (llama_vocab_is_eog(s.vocab, token)) break;
            const auto piece = s.pieces.piece(token);
            // A token without text would add nothing to the suggestion, so it ends the output.
            if (piece.empty()) break;
            pieceOut = QByteArray(reinterpret_cast<const char*>(piece.data()), qsizetype(piece.size()));
        }

        if (token == previous) {
            // Reached at the fourth identical token in a row, before its piece is appended; three
            // copies can remain in the output.
            if (++repeats >= 3) break;
        } else {
            repeats = 0;
        }

        // Empty while the piece only covers typed bytes. Such a token adds no output but still has
        // to be decoded below, so that the model sees it.
        if (!pieceOut.isEmpty()) {
            const qsizetype lineBreak = [&] {
                for (qsizetype i = 0; i < pieceOut.size(); ++i) {
                    if (pieceOut[i] == '\n' || pieceOut[i] == '\r') return i;
                }
                return qsizetype(-1);
            }();
            // A suggestion stays on one line: a piece "end\nNext" contributes "end" and stops the
            // loop.
            if (lineBreak >= 0) {
                output.append(pieceOut.left(lineBreak));
                break;
            }
            // A leading space starts a new word, so this stops only there and lets pieces that
            // finish the last word through. With a limit of 2 and " quick brown" so far, "ish" is
            // still added while " fox" ends the loop.
            if (pieceOut[0] == ' ' && wordCount(output) >= request.maxWords) break;
            output.append(pieceOut);
            if (output.size() >= kMaxOutputBytes) break;
        }

        // The chosen token is evaluated to get the scores for the next step. Tokens that ended the
        // loop above never get here and are missing from `generated`.
        const int32_t one[] = {token};
        const auto decodeStart = SteadyClock::now();
        const bool decoded = decode(one, 1, position);
        decodeMs += millisecondsSince(decodeStart);
        if (!decoded) {
            failAndReset();
            return std::nullopt;
        }
        generated.push_back(token);
        ++position;
        previous = token;
    }
    {
        // Written only when the loop ended normally; the early returns above leave the stats of an
        // earlier request in place.
        std::lock_guard lock(statsMutex_);
        stats_.promptTokens = prompt;
        stats_.generatedTokens = generated;
        stats_.evaluatedTokens = evaluated;
        stats_.promptMilliseconds = promptMs;
        stats_.generationMilliseconds = millisecondsSince(generationStart);
        stats_.generationDecodeMilliseconds = decodeMs;
    }
    // The loop ended before the typed part was covered, so the output cannot continue what the
    // writer has typed.
    if (!required.isEmpty()) return std::nullopt;

    // The byte limit or the step budget can end the output inside a multi-byte character, which
    // decodeUTF8() trims.
    auto text = AutocompleteText::sanitize(decodeUTF8(output), request.maxWords);
    if (!text) return std::nullopt;
    return AutocompleteResult{*text, n, evaluated, millisecondsSince(start)};
}

std::optional<AutocompleteConstraintMatch> AutocompleteEngine::bestRequiredToken(std::span<const float> scores,
                                                                                 const AutocompletePieceTable& pieces,
                                                                                 const QByteArray& required) {
    // The smaller of the two sizes keeps both the score and the piece lookup in range.
    const int vocabSize = std::min(pieces.vocabSize(), int(scores.size()));
    if (required.isEmpty() || vocabSize == 0) return std::nullopt;
    const auto* want = reinterpret_cast<const uint8_t*>(required.constData());
    const size_t wantSize = size_t(required.size());
    int32_t best = -1;
    float bestScore = 0;
    for (int32_t t = 0; t < vocabSize; ++t) {
        const auto piece = pieces.piece(t);
        if (piece.empty() || piece[0] != want[0]) continue;
        // Skipping equal scores keeps the lowest id, and testing the score first avoids comparing
        // bytes for tokens that could not win.
        if (best >= 0 && bestScore >= scores[size_t(t)]) continue;
        // Comparing the shorter length accepts both cases: a piece that covers a leading part of
        // the typed bytes, and one that runs past them.
        const size_t common = std::min(piece.size(), wantSize);
        if (!std::equal(piece.begin(), piece.begin() + qsizetype(common), want)) continue;
        best = t;
        bestScore = scores[size_t(t)];
    }
    if (best < 0) return std::nullopt;
    const auto piece = pieces.piece(best);
    AutocompleteConstraintMatch match;
    match.token = best;
    // A piece exactly as long as the typed bytes takes the other branch with nothing added, which
    // leaves both fields empty and ends the constraint.
    if (piece.size() < wantSize) {
        match.stillRequired = required.mid(qsizetype(piece.size()));
    } else {
        match.added = QByteArray(reinterpret_cast<const char*>(piece.data()) + wantSize,
                                 qsizetype(piece.size() - wantSize));
    }
    return match;
}

QString AutocompleteEngine::decodeUTF8(const QByteArray& bytes) {
    QByteArray attempt = bytes;
    // Everything from the first zero byte on is dropped before decoding.
    const qsizetype zero = attempt.indexOf('\0');
    if (zero >= 0) attempt.truncate(zero);
    for (int i = 0; i < 4; ++i) {
        // Stateless makes an incomplete character at the end an error; otherwise the decoder would
        // hold it back for a next call and report nothing. "caf" followed by the lone byte 0xC3
        // fails once, loses that byte and decodes as "caf".
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = strict.decode(attempt);
        if (!strict.hasError()) return text;
        if (attempt.isEmpty()) break;
        attempt.chop(1);
    }
    // Reached when trimming did not help, as with an invalid byte far from the end, or when no
    // bytes are left.
    return QString::fromUtf8(attempt);
}

}  // namespace tz
