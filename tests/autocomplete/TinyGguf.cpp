/*
 * Writes a complete but tiny GGUF language model with random weights, for tests that need a file a
 * real loader accepts. A fixed-order vocabulary is built first, then the metadata, then a list of
 * tensor shapes; the header is written from these and the weights are appended in the same order.
 * Token lookup rebuilds the same vocabulary, so its ids match those in the file. Options can
 * damage the token tables or make one token win at every step.
 */
#include "TinyGguf.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace tz::test {

namespace {

// The order decides token ids and scores, so a word inserted in the middle shifts the ids of new
// pieces after it.
const char* const kWords[] = {
    "hello", "world", "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and", "to", "of", "in",
    "is", "it", "that", "for", "on", "with", "as", "was", "at", "by", "be", "this", "have", "from", "or", "one",
    "had", "not", "but", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each",
    "which", "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then", "them",
    "these", "so", "some", "her", "would", "make", "like", "him", "into", "time", "has", "look", "two", "more",
    "write", "go", "see", "number", "no", "way", "could", "people", "my", "than", "first", "water", "been",
    "call", "who", "its", "now", "find", "long", "down", "day", "did", "get", "come", "made", "may", "part",
    "meeting", "today", "summary", "notes", "agenda", "team", "project", "thanks", "please", "tomorrow",
};

// The mark that SentencePiece vocabularies use in place of a space, placed before a word.
const std::string kSpace = "\xE2\x96\x81";  // U+2581

// Three parallel arrays indexed by token id; they have to keep the same length.
struct Vocabulary {
    std::vector<std::string> tokens;
    std::vector<float> scores;
    std::vector<int32_t> types;
};

// The order is fixed: five special tokens, 256 byte tokens at ids 5 to 260, the space mark at 261,
// the printable characters at 262 to 355, then word pieces from 356. That puts the last piece of
// "hello" at 360. Extra pieces and fillers come last, so adding them does not move the ids before
// them.
Vocabulary makeVocabulary(int size, bool fillWithText = false, const std::vector<std::string>& extraPieces = {}) {
    Vocabulary v;
    auto add = [&](const std::string& text, float score, int32_t type) {
        v.tokens.push_back(text);
        v.scores.push_back(score);
        v.types.push_back(type);
    };
    // These positions are repeated as the special token ids in the metadata, so the two have to
    // change together.
    add("<unk>", 0, 2);
    add("<s>", 0, 3);
    add("</s>", 0, 3);
    add("<|im_start|>", 0, 3);
    add("<|im_end|>", 0, 3);
    // One token per byte value lets the tokenizer spell out text that no other piece covers.
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        add(name, 0, 6);
    }
    // Scores fall by one with each new piece, and the tokenizer prefers the higher score when it
    // merges, so earlier pieces win.
    float score = -1;
    std::set<std::string> seen;
    auto addNormal = [&](const std::string& text) {
        // A repeat is skipped and uses up neither an id nor a score: after "the", the word "then"
        // adds just its last piece.
        if (!seen.insert(text).second) return;
        add(text, score, 1);
        score -= 1;
    };
    addNormal(kSpace);
    for (char c = 0x21; c <= 0x7E; ++c) addNormal(std::string(1, c));
    for (const char* word : kWords) {
        const std::string w(word);
        // Adds each prefix of the word, because the tokenizer merges neighbouring pieces and needs
        // the steps between: the mark with "t", with "th", then with "the". Without them the whole
        // word could not be built from single characters.
        for (size_t n = 1; n <= w.size(); ++n) addNormal(kSpace + w.substr(0, n));
    }
    for (const auto& piece : extraPieces) addNormal(piece);
    // Runs on the vocabulary's length and not on i, because a filler that repeats an extra piece
    // such as "x0" adds nothing and one more round is needed.
    for (int i = 0; int(v.tokens.size()) < size; ++i) {
        if (fillWithText) {
            addNormal("x" + std::to_string(i));
        } else {
            add("<unused" + std::to_string(i) + ">", -1e9f, 5);
        }
    }
    // Cuts the lists when the fixed pieces already exceed the requested size. Extra pieces and
    // later words are lost first, and looking them up then gives -1.
    v.tokens.resize(size_t(size));
    v.scores.resize(size_t(size));
    v.types.resize(size_t(size));
    return v;
}

struct Random {
    uint64_t state;
    // The added one keeps the state from being zero for seed 0; this generator would stay at zero
    // forever.
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // Keeps the top 24 bits, which a float holds exactly. Dividing by 2^23 gives 0 up to just
        // under 2, so the result runs from -1 up to but not including 1.
        return float((state * 0x2545F4914F6CDD1Dull) >> 40) / float(1 << 23) - 1.0f;
    }
};

ggml_type toGgml(TinyGgufOptions::Type type) {
    switch (type) {
    case TinyGgufOptions::Type::F16: return GGML_TYPE_F16;
    case TinyGgufOptions::Type::Q8_0: return GGML_TYPE_Q8_0;
    case TinyGgufOptions::Type::Q4_0: return GGML_TYPE_Q4_0;
    default: return GGML_TYPE_F32;
    }
}

// The numbers are llama.cpp's codes for the file's main weight type, not ggml's tensor types. A
// type added to one of these two functions has to be added to the other.
uint32_t fileType(TinyGgufOptions::Type type) {
    switch (type) {
    case TinyGgufOptions::Type::F16: return 1;
    case TinyGgufOptions::Type::Q8_0: return 7;
    case TinyGgufOptions::Type::Q4_0: return 2;
    default: return 0;
    }
}

}  // namespace

// Matches the stored spelling exactly, so a word is found with its leading space mark, while a
// bare "the" gives -1. Pieces that come only from the options need the other overload.
int tinyGgufTokenId(const std::string& piece, int vocab) {
    const Vocabulary v = makeVocabulary(vocab);
    for (size_t i = 0; i < v.tokens.size(); ++i) {
        if (v.tokens[i] == piece) return int(i);
    }
    return -1;
}

int tinyGgufTokenId(const std::string& piece, const TinyGgufOptions& options) {
    const Vocabulary v = makeVocabulary(options.vocab, options.fillWithText, options.extraPieces);
    for (size_t i = 0; i < v.tokens.size(); ++i) {
        if (v.tokens[i] == piece) return int(i);
    }
    return -1;
}

// Returns nothing on success and a message on failure. A failure while writing can leave a partial
// file behind.
std::optional<std::string> writeTinyGguf(const std::string& path, const TinyGgufOptions& o) {
    const ggml_type type = toGgml(o.type);
    const int block = int(ggml_blck_size(type));
    // The positive checks come first because the divisions after them would otherwise divide by
    // zero. Quantized types store rows in whole blocks, so the row lengths have to be multiples of
    // the block size. The lower bound on the vocabulary also keeps entry 300, used for damage
    // below, within range.
    if (o.heads <= 0 || o.kvHeads <= 0 || o.embd % o.heads != 0 || o.heads % o.kvHeads != 0 || o.vocab < 400 ||
        o.embd % block != 0 || o.ff % block != 0) {
        return "bad model shape";
    }
    const int headDim = o.embd / o.heads;
    // Fewer key and value heads than query heads make those two projections narrower: 64 wide with
    // 4 heads and 2 key-value heads gives 16 per head and 32 here.
    const int embdKv = headDim * o.kvHeads;
    const Vocabulary vocab = makeVocabulary(o.vocab, o.fillWithText, o.extraPieces);

    gguf_context* g = gguf_init_empty();
    const std::string arch = o.recurrent ? "mamba" : "llama";
    // Sizes for the recurrent variant: a width of 64 gives an inner size of 128 and a rank of 4.
    // The lower bound of 1 matters for widths below 16.
    const int dInner = 2 * o.embd, dState = 16, dConv = 4, dtRank = std::max(1, o.embd / 16);
    gguf_set_val_str(g, "general.architecture", arch.c_str());
    gguf_set_val_str(g, "general.name", "tiny-random-llama");
    gguf_set_val_u32(g, "general.file_type", fileType(o.type));
    auto key = [&](const char* name) { return arch + "." + name; };
    gguf_set_val_u32(g, key("context_length").c_str(), uint32_t(o.context));
    gguf_set_val_u32(g, key("embedding_length").c_str(), uint32_t(o.embd));
    gguf_set_val_u32(g, key("block_count").c_str(), uint32_t(o.layers));
    gguf_set_val_f32(g, key("attention.layer_norm_rms_epsilon").c_str(), 1e-5f);
    if (o.recurrent) {
        // This variant has neither attention nor a feed-forward part, so both are given as zero.
        gguf_set_val_u32(g, key("feed_forward_length").c_str(), 0);
        gguf_set_val_u32(g, key("attention.head_count").c_str(), 0);
        gguf_set_val_u32(g, key("ssm.conv_kernel").c_str(), uint32_t(dConv));
        gguf_set_val_u32(g, key("ssm.inner_size").c_str(), uint32_t(dInner));
        gguf_set_val_u32(g, key("ssm.state_size").c_str(), uint32_t(dState));
        gguf_set_val_u32(g, key("ssm.time_step_rank").c_str(), uint32_t(dtRank));
    } else {
        gguf_set_val_u32(g, key("feed_forward_length").c_str(), uint32_t(o.ff));
        gguf_set_val_u32(g, key("attention.head_count").c_str(), uint32_t(o.heads));
        gguf_set_val_u32(g, key("attention.head_count_kv").c_str(), uint32_t(o.kvHeads));
        // Rotary positions are applied within one head, so this is the head size and not the full
        // width.
        gguf_set_val_u32(g, key("rope.dimension_count").c_str(), uint32_t(headDim));
        gguf_set_val_f32(g, key("rope.freq_base").c_str(), 10000.0f);
    }
    gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
    std::vector<const char*> names;
    // The pointers refer to strings inside the vocabulary, which has to stay unchanged until they
    // are handed over.
    for (const auto& t : vocab.tokens) names.push_back(t.c_str());
    using Damage = TinyGgufOptions::Damage;
    // Each kind of damage changes one table and leaves the rest valid, so a rejected file can be
    // put down to that fault.
    if (o.damage == Damage::DuplicateToken) names[300] = names[299];
    if (o.damage == Damage::TokensAsNumbers) {
        const std::vector<int32_t> numbers(names.size(), 7);
        // GGUF copies the array, so the local vector may end with this block.
        gguf_set_arr_data(g, "tokenizer.ggml.tokens", GGUF_TYPE_INT32, numbers.data(), numbers.size());
    } else {
        gguf_set_arr_str(g, "tokenizer.ggml.tokens", names.data(), names.size());
    }
    gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(),
                      vocab.scores.size() - (o.damage == Damage::ShortScores ? 1 : 0));
    if (o.damage == Damage::TypesAsFloats) {
        const std::vector<float> types(vocab.types.begin(), vocab.types.end());
        gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_FLOAT32, types.data(), types.size());
    } else {
        gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
    }
    gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", 2);
    gguf_set_val_u32(g, "tokenizer.ggml.eot_token_id", 4);
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
    gguf_set_val_bool(g, "tokenizer.ggml.add_eos_token", false);

    // The first size is the length of a row, stored contiguously, and the second is the number of
    // rows.
    struct TensorShape {
        std::string name;
        int64_t ne0;
        int64_t ne1;  // 0: a 1-D norm of ones
    };
    // This order fixes both the offsets in the header and the order in which the data is appended
    // later.
    std::vector<TensorShape> specs{{"token_embd.weight", o.embd, o.vocab}, {"output_norm.weight", o.embd, 0},
                            {"output.weight", o.embd, o.vocab}};
    for (int l = 0; l < o.layers; ++l) {
        const std::string p = "blk." + std::to_string(l) + ".";
        specs.push_back({p + "attn_norm.weight", o.embd, 0});
        if (o.recurrent) {
            // Twice the inner size, because the projection yields the main signal and its gate
            // side by side.
            specs.push_back({p + "ssm_in.weight", o.embd, 2 * dInner});
            specs.push_back({p + "ssm_conv1d.weight", dConv, dInner});
            specs.push_back({p + "ssm_conv1d.bias", dInner, 0});
            // One output split three ways: the step size's rank and two state-sized parts.
            specs.push_back({p + "ssm_x.weight", dInner, dtRank + 2 * dState});
            specs.push_back({p + "ssm_dt.weight", dtRank, dInner});
            specs.push_back({p + "ssm_dt.bias", dInner, 0});
            specs.push_back({p + "ssm_a", dState, dInner});
            specs.push_back({p + "ssm_d", dInner, 0});
            specs.push_back({p + "ssm_out.weight", dInner, o.embd});
            continue;
        }
        specs.push_back({p + "attn_q.weight", o.embd, o.embd});
        specs.push_back({p + "attn_k.weight", o.embd, embdKv});
        specs.push_back({p + "attn_v.weight", o.embd, embdKv});
        specs.push_back({p + "attn_output.weight", o.embd, o.embd});
        specs.push_back({p + "ffn_norm.weight", o.embd, 0});
        specs.push_back({p + "ffn_gate.weight", o.embd, o.ff});
        specs.push_back({p + "ffn_down.weight", o.ff, o.embd});
        specs.push_back({p + "ffn_up.weight", o.embd, o.ff});
    }
    // The last argument turns off data allocation, so room for the tensor headers is enough; the
    // weights never live in this context.
    ggml_init_params params{specs.size() * ggml_tensor_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(params);
    std::vector<ggml_tensor*> tensors;
    for (const auto& s : specs) {
        // One-dimensional tensors stay F32 whatever type was chosen, which is why their ones are
        // copied below without conversion.
        ggml_tensor* t = s.ne1 == 0 ? ggml_new_tensor_1d(ctx, GGML_TYPE_F32, s.ne0)
                                    : ggml_new_tensor_2d(ctx, type, s.ne0, s.ne1);
        // The name has to be set before the tensor is added, because GGUF records it at that
        // moment.
        ggml_set_name(t, s.name.c_str());
        gguf_add_tensor(g, t);
        tensors.push_back(t);
    }
    std::optional<std::string> error;
    // Writes the metadata and tensor table alone; the file is then reopened for appending so that
    // the weights follow directly.
    if (!gguf_write_to_file(g, path.c_str(), true)) error = "cannot write " + path;
    FILE* out = error ? nullptr : std::fopen(path.c_str(), "ab");
    if (!error && !out) error = "cannot append to " + path;
    const size_t alignment = gguf_get_alignment(g);
    // One generator runs through the tensors in order, so the same seed and shapes give the same
    // random values. Favouring a token overwrites values after they are drawn and does not disturb
    // the sequence.
    Random random(o.seed);
    for (size_t i = 0; out && !error && i < specs.size(); ++i) {
        const TensorShape& s = specs[i];
        const size_t bytes = ggml_nbytes(tensors[i]);
        std::vector<uint8_t> data(bytes);
        if (s.ne1 == 0) {
            std::vector<float> ones(size_t(s.ne0), 1.0f);
            std::memcpy(data.data(), ones.data(), bytes);
        } else {
            std::vector<float> values(size_t(s.ne0 * s.ne1));
            // Uniform values between -a and a have a variance of a²/3, so this choice makes it one
            // over the row length. A row of 48 gives a = 0.25. Sums over a row then stay near the
            // scale of the input.
            const float a = std::sqrt(3.0f / float(s.ne0));
            for (auto& v : values) v = random.next() * a;
            if (o.favouredToken) {
                if (s.name == "token_embd.weight") {
                    // Sets the first value of each token's embedding high, so that whatever token
                    // comes in, the same channel carries a strong signal.
                    for (int64_t r = 0; r < s.ne1; ++r) values[size_t(r * s.ne0)] = 10.0f;
                } else if (s.name == "output.weight") {
                    // The favoured token's output row reads that channel with a large weight, so
                    // its score outgrows the others. Token 360 at width 64 starts at value 360 ×
                    // 64 = 23,040.
                    values[size_t(int64_t(*o.favouredToken) * s.ne0)] = 50.0f;
                }
            }
            // Also converts to F16 and copies F32, so one call serves the four types.
            ggml_quantize_chunk(type, values.data(), data.data(), 0, s.ne1, s.ne0, nullptr);
        }
        if (std::fwrite(data.data(), 1, bytes, out) != bytes) error = "short write";
        // Offsets in the header assume that each tensor is padded to the alignment. With 32, a
        // tensor of 100 bytes needs 28 more; the outer remainder turns a full 32 into 0 when the
        // size already fits.
        const size_t pad = (alignment - bytes % alignment) % alignment;
        const std::vector<uint8_t> zeros(pad, 0);
        if (pad && std::fwrite(zeros.data(), 1, pad, out) != pad) error = "short write";
    }
    // Closing flushes buffered data, so a full disk may show up only here. The close is tested
    // before the error, so the file is closed after a failed write too, and the first message is
    // kept.
    if (out && std::fclose(out) != 0 && !error) error = "cannot close " + path;
    // Freed after the loop, since the tensor pointers used for the byte sizes belong to this
    // context.
    ggml_free(ctx);
    gguf_free(g);
    return error;
}

}  // namespace tz::test
