#pragma once

// The recognizer inside the speech worker: libwhisper loaded at run time from
// its own folder (with its own ggml build and CPU back ends). Only this pair of
// files sees whisper.h. Plain C++.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tz::speech {

struct WhisperWord {
    std::string text;  // with its own leading space
    float start = 0;
    float end = 0;
};

struct WhisperSegment {
    float start = 0;  // seconds from the first sample
    float end = 0;
    std::string text;
    std::vector<WhisperWord> words;
};

struct WhisperResult {
    std::string language;
    std::vector<WhisperSegment> segments;
};

// The decoding settings of one call.
struct WhisperOptions {
    std::optional<std::string> language;  // absent: detect it
    float temperature = 0;
    float temperatureIncrement = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;  // most tokens decoded per window
    int topK = 5;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = false;
    bool wordTimestamps = true;
    bool suppressBlank = false;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float noSpeechThreshold = 0.6f;
    int threads = 4;
};

class WhisperError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WhisperLibrary final {
public:
    // Loads libwhisper.so from `libDir` and that build's CPU back ends; throws WhisperError.
    explicit WhisperLibrary(const std::string& libDir);
    ~WhisperLibrary();
    WhisperLibrary(const WhisperLibrary&) = delete;
    WhisperLibrary& operator=(const WhisperLibrary&) = delete;

    std::string version() const;

    // Loads a model file (replacing one loaded before); throws WhisperError.
    void loadModel(const std::string& path);
    void unloadModel();
    bool hasModel() const;

    // 16 kHz mono samples → one result; throws WhisperError.
    WhisperResult transcribe(const float* samples, std::size_t count, const WhisperOptions& options);

private:
    struct Api;
    std::unique_ptr<Api> api_;
    void* handle_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace tz::speech
