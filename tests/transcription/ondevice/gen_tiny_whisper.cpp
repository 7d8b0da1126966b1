// Writes a tiny random-weight speech model in the recognizer's legacy file
// format, for tests and benchmarks: gen_tiny_whisper OUT.bin [--state N]
// [--heads N] [--layers N] [--f32] [--seed N]. Same seed, same bytes.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// An xorshift generator with a multiplied output. The state must not be zero, since shifts and
// xors would keep it zero for good.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    float uniform(float a) {  // in [-a, a]
        // The top 53 bits fill a double's precision and give u in [0, 1), which is then stretched:
        // u = 0.25 with a = 0.5 gives -0.25.
        const double u = static_cast<double>(next() >> 11) / static_cast<double>(1ull << 53);
        return static_cast<float>((u * 2.0 - 1.0) * a);
    }
};

// Converts a 32-bit float to the bits of a 16-bit half: one sign bit, five exponent bits and ten
// mantissa bits.
std::uint16_t toHalf(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    // Moves the exponent from the float's bias of 127 to the half's 15. For 1.0f the stored 127
    // becomes 15, and the result is 0x3c00.
    const int exp = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
    std::uint32_t mant = x & 0x7fffffu;
    // Tested before the overflow case below, which would otherwise turn a NaN into infinity. The
    // 0x200 bit keeps a NaN's mantissa nonzero.
    if (((x >> 23) & 0xff) == 0xff) return static_cast<std::uint16_t>(sign | 0x7c00u | (mant ? 0x200u : 0));
    if (exp <= 0) return static_cast<std::uint16_t>(sign);  // too small for a normal half: zero
    if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
    std::uint32_t half = sign | (static_cast<std::uint32_t>(exp) << 10) | (mant >> 13);
    const std::uint32_t rest = mant & 0x1fffu;
    // A mantissa of 0x3000 leaves a rest of exactly 0x1000 on an odd half, so 0x3c01 becomes
    // 0x3c02, while 0x1000 on the even 0x3c00 stays. A carry out of the mantissa runs into the
    // exponent, which is the correct next value.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // round to nearest even
    return static_cast<std::uint16_t>(half);
}

// Writes raw values in the machine's byte order and does not own the file, which main closes.
// bytes() adds no length, so callers write that beforehand.
struct Writer {
    FILE* f;
    void i32(std::int32_t v) { std::fwrite(&v, 4, 1, f); }
    void f32(float v) { std::fwrite(&v, 4, 1, f); }
    void bytes(const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }
};

// All tensors draw from one generator, so adding, resizing or reordering a random tensor changes
// the values of every random one after it.
struct Gen {
    Writer w;
    Rng rng;
    bool f16;

    enum Init { Random, Zeros, Ones, Small };
    // One record is the dimension count, name length, type, dimensions, name and then the values.
    // Only tensors marked as weight are stored as halves, and only when f16 is set; the type field
    // must match what is written.
    void tensor(const std::string& name, std::vector<std::int32_t> ne, Init init, bool weight) {
        const bool half = weight && f16;
        w.i32(static_cast<std::int32_t>(ne.size()));
        w.i32(static_cast<std::int32_t>(name.size()));
        w.i32(half ? 1 : 0);
        std::size_t count = 1;
        for (auto n : ne) {
            w.i32(n);
            count *= static_cast<std::size_t>(n);
        }
        w.bytes(name);
        // A uniform spread of sqrt(3 / fanIn) has variance 1 / fanIn, which keeps activations at a
        // steady scale. For {3, 80, 64} the fan-in is 240 and the bound about 0.112.
        const float fanIn = ne.size() == 3 ? static_cast<float>(ne[0] * ne[1]) : static_cast<float>(ne[0]);
        const float a = init == Small ? 0.1f : std::sqrt(3.0f / fanIn);
        for (std::size_t i = 0; i < count; ++i) {
            const float v = init == Zeros ? 0.0f : init == Ones ? 1.0f : rng.uniform(a);
            if (half) {
                const std::uint16_t h = toHalf(v);
                std::fwrite(&h, 2, 1, w.f);
            } else {
                w.f32(v);
            }
        }
    }
    // Writes the tensors of one layer. The prefix must end with a dot, and cross adds a second
    // attention set, which main asks for only in the decoder.
    void block(const std::string& p, int s, bool cross) {
        tensor(p + "mlp_ln.weight", {s}, Ones, false);
        tensor(p + "mlp_ln.bias", {s}, Zeros, false);
        tensor(p + "mlp.0.weight", {s, 4 * s}, Random, true);
        tensor(p + "mlp.0.bias", {4 * s}, Zeros, false);
        tensor(p + "mlp.2.weight", {4 * s, s}, Random, true);
        tensor(p + "mlp.2.bias", {s}, Zeros, false);
        for (const std::string& a : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            tensor(p + a + "_ln.weight", {s}, Ones, false);
            tensor(p + a + "_ln.bias", {s}, Zeros, false);
            tensor(p + a + ".query.weight", {s, s}, Random, true);
            tensor(p + a + ".query.bias", {s}, Zeros, false);
            // Whisper's key projection has no bias, unlike query, value and out, so none is
            // written.
            tensor(p + a + ".key.weight", {s, s}, Random, true);
            tensor(p + a + ".value.weight", {s, s}, Random, true);
            tensor(p + a + ".value.bias", {s}, Zeros, false);
            tensor(p + a + ".out.weight", {s, s}, Random, true);
            tensor(p + a + ".out.bias", {s}, Zeros, false);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int state = 64, heads = 2, layers = 1;
    bool f32 = false;
    std::uint64_t seed = 7;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the argument after the option and moves i past it. Trailing characters, zero and
        // negative numbers are refused; the generic parameter serves both the int options and the
        // 64-bit seed.
        auto number = [&](auto& out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const long long v = std::strtoll(argv[++i], &end, 10);
            if (!end || *end || v <= 0) return false;
            out = static_cast<std::remove_reference_t<decltype(out)>>(v);
            return true;
        };
        if (a == "--f32") {
            // In the chain below, number() runs only once the name has matched, so i never
            // advances for a different option.
            f32 = true;
        } else if (!((a == "--state" && number(state)) || (a == "--heads" && number(heads)) ||
                     (a == "--layers" && number(layers)) || (a == "--seed" && number(seed)))) {
            return 2;
        }
    }
    // Opened after all options have been accepted, so a bad command line does not truncate an
    // existing file.
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    Gen g{{f}, {seed ? seed : 1}, !f32};
    Writer& w = g.w;
    w.i32(0x67676d6c);
    const int nVocab = 51864;
    // These sizes must agree with the tensors below: 1500 and 448 are the lengths of the
    // positional embeddings, 80 is the input width of conv1, and the last value says whether
    // weights are halves.
    for (int v : {nVocab, 1500, state, heads, layers, 448, state, heads, layers, 80, f32 ? 0 : 1}) w.i32(v);

    // Mel filters: a triangular bank over 0–8000 Hz.
    w.i32(80);
    w.i32(201);
    auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    // Filter m spans edges m to m + 2, so 80 filters need 82 edges. They are evenly spaced in mel,
    // from 0 to 8000 Hz.
    std::vector<double> edges(82);
    for (int m = 0; m < 82; ++m) edges[static_cast<std::size_t>(m)] = hz(mel(8000.0) * m / 81.0);
    for (int m = 0; m < 80; ++m) {
        const double lo = edges[static_cast<std::size_t>(m)], mid = edges[static_cast<std::size_t>(m + 1)],
                     hi = edges[static_cast<std::size_t>(m + 2)];
        for (int k = 0; k < 201; ++k) {
            const double f0 = 8000.0 * k / 200.0;
            double v = 0;
            if (f0 >= lo && f0 <= mid && mid > lo) v = (f0 - lo) / (mid - lo);
            else if (f0 > mid && f0 <= hi && hi > mid) v = (hi - f0) / (hi - mid);
            // Scaling by 2 / (hi - lo) gives each triangle an area of one, so wide filters do not
            // outweigh narrow ones.
            w.f32(static_cast<float>(v * 2.0 / (hi - lo)));
        }
    }

    std::vector<std::string> vocab;
    for (int c = 0x20; c <= 0x7e; ++c) vocab.emplace_back(1, static_cast<char>(c));
    for (const char* t : {" the", " and", " hello", " world", " yes", " no", " meeting", " note", " today", " test"})
        vocab.emplace_back(t);
    // This count is 105, the 95 printable ASCII characters and ten words, and not the nVocab of
    // the header, which sizes the token embedding.
    w.i32(static_cast<std::int32_t>(vocab.size()));
    for (const auto& t : vocab) {
        const std::uint32_t n = static_cast<std::uint32_t>(t.size());
        std::fwrite(&n, 4, 1, f);
        w.bytes(t);
    }

    const int s = state;
    g.tensor("encoder.positional_embedding", {s, 1500}, Gen::Small, false);
    g.tensor("encoder.conv1.weight", {3, 80, s}, Gen::Random, true);
    g.tensor("encoder.conv1.bias", {1, s}, Gen::Zeros, false);
    g.tensor("encoder.conv2.weight", {3, s, s}, Gen::Random, true);
    g.tensor("encoder.conv2.bias", {1, s}, Gen::Zeros, false);
    g.tensor("encoder.ln_post.weight", {s}, Gen::Ones, false);
    g.tensor("encoder.ln_post.bias", {s}, Gen::Zeros, false);
    for (int l = 0; l < layers; ++l) g.block("encoder.blocks." + std::to_string(l) + ".", s, false);
    g.tensor("decoder.positional_embedding", {s, 448}, Gen::Small, false);
    g.tensor("decoder.token_embedding.weight", {s, nVocab}, Gen::Random, true);
    g.tensor("decoder.ln.weight", {s}, Gen::Ones, false);
    g.tensor("decoder.ln.bias", {s}, Gen::Zeros, false);
    for (int l = 0; l < layers; ++l) g.block("decoder.blocks." + std::to_string(l) + ".", s, true);
    // Closing flushes the buffer, so a late write error such as a full disk shows up here and
    // becomes exit code 1.
    const bool ok = std::fclose(f) == 0;
    return ok ? 0 : 1;
}
