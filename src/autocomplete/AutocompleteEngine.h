#pragma once

#include "autocomplete/AutocompleteModelCatalog.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tz {

class SerialQueue;

// What the caller asks the model to continue.
struct AutocompleteRequest {
    QString header;    // prompt header (profile, style notes, window, screen text); may be empty
    QString base;      // the writer's text before the word being typed
    QString required;  // the part of the current word already typed; may be empty
    int maxWords = 1;
    bool operator==(const AutocompleteRequest&) const = default;
};

struct AutocompleteResult {
    QString text;             // the cleaned continuation after the typed part; never empty
    int promptTokens = 0;     // tokens of header + base
    int evaluatedTokens = 0;  // prompt tokens this request evaluated (not taken from the cache)
    double milliseconds = 0;
    bool operator==(const AutocompleteResult&) const = default;
};

// A failed load; what() is the sentence shown as the autocomplete status.
class AutocompleteEngineError : public std::runtime_error {
public:
    enum class Kind { Unsupported, LoadFailed, ContextFailed };
    // `detail` says what went wrong, for the log; it is not shown to the user.
    explicit AutocompleteEngineError(Kind kind, QString detail = {});
    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    static QString description(Kind kind);

private:
    Kind kind_;
    QString detail_;
};

// A screenshot for a multimodal writing model.
struct LocalImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const LocalImage&) const = default;
};

// How a token's piece meets the bytes typed and not yet covered by the model.
struct AutocompleteConstraintMatch {
    int32_t token = -1;
    QByteArray stillRequired;  // non-empty: the piece covered only a leading part of the typed bytes
    QByteArray added;          // bytes of the piece beyond the typed ones (when it covered all of them)
    bool operator==(const AutocompleteConstraintMatch&) const = default;
};

// The token pieces of a vocabulary, flat: the piece of token t is
// bytes[offsets[t] .. offsets[t + 1]).
struct AutocompletePieceTable {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> offsets;  // vocabulary size + 1 entries
    int vocabSize() const { return offsets.empty() ? 0 : int(offsets.size()) - 1; }
    std::span<const uint8_t> piece(int32_t token) const;
};

// Continues a text by a few words with one local GGUF model through llama.cpp,
// greedily, reusing the evaluated prompt between requests. All model work runs
// on the serial queue "team.zorvik.autocomplete-engine"; a request ticket lets a
// newer request, an unload or a cancel stop older work at its next check point.
class AutocompleteEngine final {
public:
    // `threads`: compute threads for generation and prompt evaluation; 0 picks them from the cores.
    explicit AutocompleteEngine(int contextTokens, int threads = 0);
    // Frees the model as shutdown() does.
    ~AutocompleteEngine();
    AutocompleteEngine(const AutocompleteEngine&) = delete;
    AutocompleteEngine& operator=(const AutocompleteEngine&) = delete;

    int contextTokens() const { return contextTokens_; }

    // Loads the model file at `path`, replacing a loaded one. A file that is a
    // model of the catalog is loaded only while it is installed (verified).
    // Throws AutocompleteEngineError; the engine is then left empty.
    QCoro::Task<void> load(QString path);
    // Loads the installed file of a catalog entry; loadFailed when it is not installed right now.
    QCoro::Task<void> load(AutocompleteModel model);
    QCoro::Task<void> unload();
    QCoro::Task<std::optional<QString>> loadedModelPath();
    // Waits for the running request to stop at a check point and frees the model. Never from the queue.
    void shutdown();

    // Nothing means no suggestion (superseded, no model, prompt too long, nothing usable, decode failure).
    QCoro::Task<std::optional<AutocompleteResult>> suggest(AutocompleteRequest request);

    // The request ticket. advanceTicket() stops the work of every older ticket at its next check.
    int64_t latest() const;
    void advanceTicket();

    // Decodes bytes as UTF-8, dropping up to four bytes of an incomplete tail;
    // further invalid bytes come back as U+FFFD.
    static QString decodeUTF8(const QByteArray& bytes);
    // The highest-scoring token (lowest id among equals) whose piece agrees with
    // the typed bytes `required`, or nothing.
    static std::optional<AutocompleteConstraintMatch> bestRequiredToken(std::span<const float> scores,
                                                                        const AutocompletePieceTable& pieces,
                                                                        const QByteArray& required);

    // For tests and benchmarks.
    enum class Checkpoint { BeforeTokenize, BeforeChunk, BeforeToken };
    void setCheckpointHookForTesting(std::function<void(Checkpoint)> hook);  // called on the queue
    struct RunStats {
        std::vector<int32_t> promptTokens;
        std::vector<int32_t> generatedTokens;  // tokens decoded after the prompt
        int evaluatedTokens = 0;               // prompt tokens evaluated (as in the result)
        double promptMilliseconds = 0;         // evaluating the prompt
        double generationMilliseconds = 0;     // choosing and decoding the generated tokens
        double generationDecodeMilliseconds = 0;  // the part of it spent inside llama_decode
    };
    RunStats lastRunStatsForTesting() const;  // the last request that reached generation
    void drainForTesting();

private:
    struct State;

    void loadOnQueue(const QString& path);
    void unloadOnQueue();
    std::optional<AutocompleteResult> suggestOnQueue(const AutocompleteRequest& request, int64_t ticket);
    bool superseded(int64_t ticket, Checkpoint at);
    bool decode(std::span<const int32_t> tokens, int sequence, int position);
    void failAndReset();
    std::vector<int32_t> tokenize(const QByteArray& text, bool parseSpecial) const;

    const int contextTokens_;
    const int threads_;
    mutable std::mutex ticketMutex_;
    int64_t latest_ = 0;
    std::unique_ptr<State> state_;  // touched only on the queue
    std::unique_ptr<SerialQueue> queue_;
    mutable std::mutex statsMutex_;
    RunStats stats_;
};

}  // namespace tz
