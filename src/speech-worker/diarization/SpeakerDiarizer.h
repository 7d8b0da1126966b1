#pragma once

// Who spoke when, worked out on this machine from the audio alone (no model
// download): voice activity, per-window speaker embeddings, clustering. Plain
// C++ without Qt, linked into the speech worker.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tz::speech {

// The settings the app passes; absent values let the diarizer decide.
struct DiarizationOptions {
    std::optional<int> numberOfSpeakers;
    std::optional<float> minActiveOffset;
    std::optional<float> clusterDistanceThreshold;
    std::optional<int> minClusterSize;
    bool exclusiveReconciliation = true;
};

// One stretch of one speaker, seconds from the first sample.
struct SpeakerTurn {
    float start = 0;
    float end = 0;
    int speaker = 0;  // 0, 1, … in the diarizer's own numbering
};

struct DiarizationResult {
    std::vector<SpeakerTurn> turns;  // sorted by start, not overlapping when exclusive
};

// A word as the recognizer timed it; `text` carries its own leading space.
struct TimedWord {
    std::string text;
    float start = 0;
    float end = 0;
};

// One recognized segment (seconds from the first sample handed to the recognizer).
struct RecognizedSegment {
    float start = 0;
    float end = 0;
    std::string text;
    std::vector<TimedWord> words;
};

// A piece of text given to one speaker, several, or none.
struct SpeakerSegment {
    float start = 0;
    float end = 0;
    std::vector<int> speakers;  // exactly one id; several ids; empty = no match
    std::string text;           // the word texts joined with no separator
};

// Splits 16 kHz mono samples into speaker turns. Throws std::runtime_error on failure.
DiarizationResult diarize(const float* samples, std::size_t count, const DiarizationOptions& options = {});

// Gives each recognized segment's words to the speakers of `diarization`: consecutive words of one
// speaker form one speaker segment; a pause between words longer than `betweenWordThreshold`
// seconds also starts a new one. Never fails. One list per recognized segment, in order.
std::vector<std::vector<SpeakerSegment>> attachSpeakers(const DiarizationResult& diarization,
                                                        const std::vector<RecognizedSegment>& segments,
                                                        float betweenWordThreshold = 0.15f);

}  // namespace tz::speech
