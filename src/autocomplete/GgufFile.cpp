/*
 * Judges whether a model file is fit to load and returns the first problem as a message, or
 * nothing. The checks go from cheap to costly: eight bytes read directly, then a parse of the
 * header by the library, then the tensor extents and the vocabulary taken from that parsed header.
 * A vocabulary problem is found while the header is still in memory but reported last, after
 * missing tensors and truncation.
 */
#include "autocomplete/GgufFile.h"

#include "autocomplete/LlamaRuntime.h"

#include <QFile>

#include <gguf.h>

#include <cstring>
#include <string_view>
#include <unordered_set>

namespace tz::GgufFile {

namespace {

// What the library would trip over in the vocabulary (it asserts, and the
// process ends): tokens that are not one array of strings, two tokens with the
// same text, and score or type arrays of another type or length than the tokens.
std::optional<QString> vocabularyProblem(const gguf_context* gguf) {
    const int64_t tokens = gguf_find_key(gguf, "tokenizer.ggml.tokens");
    if (tokens < 0) return std::nullopt;  // a model without a vocabulary of its own
    if (gguf_get_kv_type(gguf, tokens) != GGUF_TYPE_ARRAY || gguf_get_arr_type(gguf, tokens) != GGUF_TYPE_STRING)
        return QStringLiteral("the vocabulary's tokens are not a list of texts");
    const size_t count = gguf_get_arr_n(gguf, tokens);
    if (count == 0) return QStringLiteral("the vocabulary is empty");
    // The views point into strings the gguf context owns, so the set must not outlive it.
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char* text = gguf_get_arr_str(gguf, tokens, i);
        // insert() gives false for a text already seen, and the message names the later index: for
        // "a", "b", "a" it is 2.
        if (!text || !seen.insert(std::string_view(text)).second)
            return QStringLiteral("the vocabulary holds token %1 twice").arg(qulonglong(i));
    }
    const struct {
        const char* key;
        gguf_type type;
        const char* name;
    } parallel[] = {{"tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, "scores"},
                    {"tokenizer.ggml.token_type", GGUF_TYPE_INT32, "token types"}};
    for (const auto& p : parallel) {
        const int64_t key = gguf_find_key(gguf, p.key);
        // Scores and types are optional; only a list that is present must match.
        if (key < 0) continue;
        if (gguf_get_kv_type(gguf, key) != GGUF_TYPE_ARRAY || gguf_get_arr_type(gguf, key) != p.type ||
            gguf_get_arr_n(gguf, key) != count) {
            return QStringLiteral("the vocabulary's %1 do not match its %2 tokens")
                .arg(QLatin1String(p.name))
                .arg(qulonglong(count));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> check(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("the file cannot be read");
    const qint64 size = file.size();
    const QByteArray head = file.read(8);
    file.close();
    // The length test comes first, so the version in bytes 4 to 7 is there to be copied below.
    if (head.size() < 8 || std::memcmp(head.constData(), "GGUF", 4) != 0) return QStringLiteral("not a GGUF file");
    uint32_t version = 0;
    std::memcpy(&version, head.constData() + 4, 4);
    if (version != 2 && version != 3) return QStringLiteral("unsupported GGUF version %1").arg(version);

    LlamaRuntime::ensureLogRouted();
    gguf_init_params params{};
    // With no_alloc set and no ctx to fill, only the metadata is parsed and no tensor data is
    // loaded.
    params.no_alloc = true;
    params.ctx = nullptr;
    const QByteArray nativePath = QFile::encodeName(path);
    gguf_context* gguf = gguf_init_from_file(nativePath.constData(), params);
    if (!gguf) return QStringLiteral("the GGUF header is damaged or incomplete");
    const uint64_t dataOffset = gguf_get_data_offset(gguf);
    uint64_t end = dataOffset;
    const int64_t tensors = gguf_get_n_tensors(gguf);
    for (int64_t i = 0; i < tensors; ++i) {
        // Tensor offsets count from the start of the data section. With data at 1024, a tensor at
        // offset 512 of 256 bytes ends at 1792, so a file of 1500 bytes is reported as incomplete.
        const uint64_t tensorEnd = dataOffset + uint64_t(gguf_get_tensor_offset(gguf, i)) + gguf_get_tensor_size(gguf, i);
        end = std::max(end, tensorEnd);
    }
    // Must run before gguf_free(), as it reads the context's strings; the returned message holds
    // its own copy.
    const std::optional<QString> vocabulary = vocabularyProblem(gguf);
    gguf_free(gguf);
    if (tensors == 0) return QStringLiteral("the file holds no tensors");
    if (end > uint64_t(size)) {
        return QStringLiteral("the file is incomplete (%1 of %2 bytes)").arg(size).arg(qulonglong(end));
    }
    return vocabulary;
}

}  // namespace tz::GgufFile
