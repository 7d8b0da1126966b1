#include "SpeakerDiarizer.h"

#include <algorithm>

namespace tz::speech {

namespace {

// The speakers of the turns that overlap [start, end] most: exactly one id,
// several when they overlap it equally, none when no turn touches it.
std::vector<int> speakersOf(const DiarizationResult& diarization, float start, float end) {
    std::vector<std::pair<int, float>> overlaps;
    for (const auto& turn : diarization.turns) {
        if (turn.start > end) break;  // turns are sorted by start
        const float overlap = std::min(end, turn.end) - std::max(start, turn.start);
        // A word of no length inside a turn still belongs to it.
        if (overlap < 0 || (overlap == 0 && !(start >= turn.start && start <= turn.end))) continue;
        auto it = std::find_if(overlaps.begin(), overlaps.end(), [&](const auto& o) { return o.first == turn.speaker; });
        if (it == overlaps.end()) overlaps.emplace_back(turn.speaker, overlap);
        else it->second += overlap;
    }
    if (overlaps.empty()) return {};
    float most = 0;
    for (const auto& o : overlaps) most = std::max(most, o.second);
    std::vector<int> speakers;
    for (const auto& o : overlaps) {
        if (o.second == most) speakers.push_back(o.first);
    }
    std::sort(speakers.begin(), speakers.end());
    return speakers;
}

}  // namespace

std::vector<std::vector<SpeakerSegment>> attachSpeakers(const DiarizationResult& diarization,
                                                        const std::vector<RecognizedSegment>& segments,
                                                        float betweenWordThreshold) {
    std::vector<std::vector<SpeakerSegment>> result;
    result.reserve(segments.size());
    for (const auto& segment : segments) {
        std::vector<SpeakerSegment> pieces;
        // A segment without word timings is one word.
        const std::vector<TimedWord> words =
            segment.words.empty() ? std::vector<TimedWord>{{segment.text, segment.start, segment.end}} : segment.words;
        for (const auto& word : words) {
            std::vector<int> speakers = speakersOf(diarization, word.start, word.end);
            const bool continues = !pieces.empty() && pieces.back().speakers == speakers &&
                                   word.start - pieces.back().end <= betweenWordThreshold;
            if (continues) {
                pieces.back().end = word.end;
                pieces.back().text += word.text;
            } else {
                pieces.push_back({word.start, word.end, std::move(speakers), word.text});
            }
        }
        result.push_back(std::move(pieces));
    }
    return result;
}

}  // namespace tz::speech
