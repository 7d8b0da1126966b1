#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tz::ondevice {

// 16 kHz mono 32-bit float samples, shared between the calls that read them.
using Samples = std::shared_ptr<const std::vector<float>>;
constexpr int kSampleRate = 16000;

// The decoding settings passed with every transcription.
struct RecognitionOptions {
    std::optional<QString> language;  // forced language; absent: detection
    bool detectLanguage = true;
    float temperature = 0;
    float temperatureIncrement = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;  // tokens decoded per window at most
    int topK = 5;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = true;
    bool suppressBlank = false;
    float windowClipTime = 1.0f;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;

    bool operator==(const RecognitionOptions&) const = default;
};

struct WordTiming {
    QString text;  // with its own leading space
    float start = 0;
    float end = 0;
    bool operator==(const WordTiming&) const = default;
};

// Seconds from the first sample handed to the recognizer.
struct RecognizedSegment {
    float start = 0;
    float end = 0;
    QString text;
    std::optional<std::vector<WordTiming>> words;
    bool operator==(const RecognizedSegment&) const = default;
};

struct RecognitionResult {
    QString language;
    std::vector<RecognizedSegment> segments;
    bool operator==(const RecognitionResult&) const = default;
};

// How the diarizer is asked to work; absent values let it decide.
struct DiarizationOptions {
    std::optional<int> numberOfSpeakers;
    std::optional<float> minActiveOffset;
    std::optional<float> clusterDistanceThreshold;
    std::optional<int> minClusterSize;
    bool exclusiveReconciliation = true;
};

struct SpeakerTurn {
    float start = 0;
    float end = 0;
    int speaker = 0;
};

struct Diarization {
    std::vector<SpeakerTurn> turns;
};

// A piece of recognized text given to one speaker, several, or none.
struct SpeakerSegment {
    float start = 0;
    float end = 0;
    std::vector<int> speakers;  // exactly one; several; empty = no match
    QString text;
};

using SpeakerSegmentLists = std::vector<std::vector<SpeakerSegment>>;

}  // namespace tz::ondevice
