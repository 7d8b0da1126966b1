/*
 * Turns samples into speaker turns by working on a shared grid of frames. Speech regions are cut
 * into overlapping windows, each window gets an embedding and a cluster label, and the labels are
 * voted back onto single frames, smoothed and read off as runs. Windows, embeddings and labels are
 * matched by index alone, so their order must stay the same throughout. Frames become seconds only
 * when the turns are built.
 */
#include "SpeakerDiarizer.h"

#include "LogMelFeatures.h"
#include "SpeakerClustering.h"
#include "SpeakerEmbedder.h"
#include "VoiceActivity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tz::speech {

namespace {

constexpr std::size_t kWindowFrames = 150;     // 1.5 s per embedding
constexpr std::size_t kWindowHop = 25;         // a quarter second: turn changes land within it
constexpr std::size_t kShortestTurnFrames = 50;  // a change of speaker shorter than this is noise
constexpr float kJoinGapSeconds = 0.5f;        // one speaker's turns closer than this are one turn
constexpr int kDefaultMinClusterSize = 4;      // windows: about 2 s of speech

using Window = FrameSpan;

// Covers every frame of each region with at least one window, so the vote in diarizeWith never
// meets an unlabelled speech frame. A region of 150 frames or fewer becomes a single window of its
// own length.
std::vector<Window> windowsOver(const std::vector<SpeechRegion>& regions) {
    std::vector<Window> windows;
    for (const auto& region : regions) {
        const std::size_t length = region.end - region.begin;
        if (length <= kWindowFrames) {
            windows.push_back({region.begin, region.end});
            continue;
        }
        std::size_t start = region.begin;
        for (; start + kWindowFrames <= region.end; start += kWindowHop) windows.push_back({start, start + kWindowFrames});
        // The hop may stop short of the region's end, so one more full window is laid against it.
        // For a region 0 to 210 the loop gives starts 0, 25 and 50, the last ending at 200, and
        // this adds 60 to 210.
        if (windows.back().end < region.end) windows.push_back({region.end - kWindowFrames, region.end});
    }
    return windows;
}

// Runs of one label inside a region shorter than the shortest turn take a neighbour's label.
void smooth(std::vector<int>& labels, std::size_t begin, std::size_t end) {
    // Each fill merges a run into its neighbour, so the scan starts again to measure the longer
    // run. Runs of 60 A, 20 B and 30 C become 80 A and 30 C, then 110 A. The number of runs falls
    // each time, which ends the loop.
    for (bool changed = true; changed;) {
        changed = false;
        std::size_t i = begin;
        while (i < end) {
            std::size_t j = i;
            while (j < end && labels[j] == labels[i]) ++j;
            const bool wholeRegion = i == begin && j == end;
            if (!wholeRegion && j - i < kShortestTurnFrames) {
                // The first run has no left neighbour and takes the label after it; j is below end
                // there because the run is not the whole region.
                const int replacement = i > begin ? labels[i - 1] : labels[j];
                std::fill(labels.begin() + std::ptrdiff_t(i), labels.begin() + std::ptrdiff_t(j), replacement);
                changed = true;
                break;
            }
            i = j;
        }
    }
}

}  // namespace

DiarizationResult diarize(const float* samples, std::size_t count, const DiarizationOptions& options) {
    return diarizeWith(LogMelStatisticsEmbedder(), samples, count, options);
}

DiarizationResult diarizeWith(const SpeakerEmbedder& embedder, const float* samples, std::size_t count,
                              const DiarizationOptions& options) {
    if (!samples && count > 0) throw std::invalid_argument("diarize: no samples");
    DiarizationResult result;
    if (count == 0) return result;

    const std::vector<float> energies = frameEnergiesDb(samples, count);
    const float minActive = options.minActiveOffset.value_or(0.25f);
    // Rounded to whole frames and kept at one or more, so detectSpeech returns no empty region.
    // With 10 ms frames, 0.25 s gives 25.
    const std::size_t minFrames = std::size_t(std::max(1.0f, std::round(minActive / kFrameSeconds)));
    const std::vector<SpeechRegion> regions = detectSpeech(energies, minFrames);
    if (regions.empty()) return result;

    const std::vector<Window> windows = windowsOver(regions);
    const std::vector<std::vector<float>> embeddings = embedder.embedSpans(samples, count, windows);
    // The embedder may be any implementation, and the steps below index windows and vectors
    // together.
    if (embeddings.size() != windows.size()) throw std::runtime_error("diarize: an embedding is missing");
    for (const auto& embedding : embeddings) {
        if (embedding.size() != embeddings.front().size() || embedding.empty()) {
            throw std::runtime_error("diarize: the speaker embeddings differ in length");
        }
    }
    const std::vector<int> windowLabels =
        clusterEmbeddings(embeddings, options.clusterDistanceThreshold,
                          options.numberOfSpeakers,
                          std::size_t(std::max(1, options.minClusterSize.value_or(kDefaultMinClusterSize))));
    // Labels count up from 0, so the highest plus one is the number of groups.
    const int groups = *std::max_element(windowLabels.begin(), windowLabels.end()) + 1;

    // Each speech frame goes to the speaker its covering windows vote for, the
    // windows centred nearest to it weighing most.
    const std::size_t frames = energies.size();
    std::vector<int> frameLabels(frames, -1);
    // One row per frame with one score per group: frame f and group g sit at f * groups + g.
    std::vector<float> scores(frames * std::size_t(groups), 0.0f);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const float centre = 0.5f * float(windows[w].begin + windows[w].end);
        // The extra 1 keeps the weight above zero at the window's edge. For a window 0 to 150 the
        // centre is 75 and half is 76, so frame 75 adds 1 and frame 0 adds about 0.013.
        const float half = 0.5f * float(windows[w].end - windows[w].begin) + 1.0f;
        for (std::size_t f = windows[w].begin; f < windows[w].end; ++f) {
            scores[f * std::size_t(groups) + std::size_t(windowLabels[w])] += 1.0f - std::abs(float(f) - centre) / half;
        }
    }
    for (const auto& region : regions) {
        for (std::size_t f = region.begin; f < region.end; ++f) {
            const float* row = scores.data() + f * std::size_t(groups);
            // On a tie the lowest group number wins.
            frameLabels[f] = int(std::max_element(row, row + groups) - row);
        }
        smooth(frameLabels, region.begin, region.end);
    }

    // Turns: runs of one speaker, joined across short pauses.
    for (const auto& region : regions) {
        std::size_t i = region.begin;
        while (i < region.end) {
            std::size_t j = i;
            while (j < region.end && frameLabels[j] == frameLabels[i]) ++j;
            const SpeakerTurn turn{float(i) * kFrameSeconds, float(j) * kFrameSeconds, frameLabels[i]};
            // The previous turn may come from an earlier region. Pauses up to 30 frames were
            // already bridged by detectSpeech, so this joins the somewhat longer ones.
            if (!result.turns.empty() && result.turns.back().speaker == turn.speaker &&
                turn.start - result.turns.back().end <= kJoinGapSeconds) {
                result.turns.back().end = turn.end;
            } else {
                result.turns.push_back(turn);
            }
            i = j;
        }
    }
    // The audio's end bounds the last turn.
    const float duration = float(count) / float(kSampleRate);
    for (auto& turn : result.turns) turn.end = std::min(turn.end, duration);

    // Speakers numbered in order of first appearance.
    std::vector<int> mapping(std::size_t(groups), -1);
    // Voting and smoothing can leave a group without a turn, so numbers are handed out again
    // without gaps: if only groups 0 and 2 remain, 2 becomes 1.
    int next = 0;
    for (auto& turn : result.turns) {
        int& mapped = mapping[std::size_t(turn.speaker)];
        if (mapped < 0) mapped = next++;
        turn.speaker = mapped;
    }
    return result;
}

}  // namespace tz::speech
