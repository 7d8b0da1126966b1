#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tz::test {

// A llama-architecture GGUF model with random weights and a small
// SentencePiece-style vocabulary (byte fallback, printable ASCII and the
// "▁"-prefixes of common English words), so tests run llama.cpp on a real file.
struct TinyGgufOptions {
    int vocab = 512;
    int embd = 64;
    int layers = 2;
    int heads = 4;
    int kvHeads = 4;
    int ff = 128;
    int context = 4096;
    enum class Type { F32, F16, Q8_0, Q4_0 } type = Type::F32;
    uint64_t seed = 42;
    // Every step prefers this token id (a deterministic continuation).
    std::optional<int> favouredToken;
    // Fill the vocabulary up to its size with plain text pieces ("x0", "x1", …)
    // rather than unused tokens, so that a random model keeps writing.
    bool fillWithText = false;
    // Plain text pieces placed right after the words' prefixes (a long piece, one holding a line break).
    std::vector<std::string> extraPieces;
    // A recurrent (state-space) model in place of attention layers: its memory
    // cannot drop the tail of a sequence.
    bool recurrent = false;
    // A vocabulary the library cannot take: a token's text twice, a score list
    // one short, token types stored as floats, tokens stored as numbers.
    enum class Damage { None, DuplicateToken, ShortScores, TypesAsFloats, TokensAsNumbers } damage = Damage::None;
};

// Writes the model; returns an error text, or nothing on success.
std::optional<std::string> writeTinyGguf(const std::string& path, const TinyGgufOptions& options);

// The id of a token of the generated vocabulary ("▁the", "<0x0A>", "</s>"), or -1.
int tinyGgufTokenId(const std::string& piece, int vocab = 512);
// The same for the vocabulary that `options` make.
int tinyGgufTokenId(const std::string& piece, const TinyGgufOptions& options);

}  // namespace tz::test
