#pragma once

#include <cstddef>
#include <vector>

namespace tz::speech {

// A stretch of speech, in frames (see LogMelFeatures.h): [begin, end).
struct SpeechRegion {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Energy-based voice activity over frame energies (dB): a frame is active when
// it stands clearly above the recording's noise floor; pauses shorter than
// `hangoverFrames` are bridged and regions shorter than `minFrames` dropped.
std::vector<SpeechRegion> detectSpeech(const std::vector<float>& energiesDb, std::size_t minFrames = 25,
                                       std::size_t hangoverFrames = 30);

}  // namespace tz::speech
