#pragma once

#include "audio/AudioFileWriter.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

namespace tz {

// Reads the first audio stream of a media file as interleaved float PCM at a
// chosen sample rate and channel count (converted and resampled as needed).
// Every failure throws AudioFileError naming the file.
class AudioDecoder final {
public:
    AudioDecoder(const QString& filePath, int sampleRate, int channels = 1);
    ~AudioDecoder();

    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Reads up to `maxFrames` frames into `out`; returns how many, 0 at the end.
    std::size_t read(float* out, std::size_t maxFrames);

    bool atEnd() const;
    int sampleRate() const;
    int channels() const;
    // The stream's length as the file states it, in seconds (0 when unknown).
    double declaredDuration() const;
    // The sample rate and channel count of the file itself.
    int sourceSampleRate() const;
    int sourceChannels() const;

    struct Probe {
        bool hasAudio = false;
        double durationSeconds = 0;  // the file's length as its container states it; 0 when unknown
    };
    // Looks at a file without decoding it; throws AudioFileError when it cannot be opened.
    static Probe probe(const QString& filePath);

    // Decodes a whole file.
    static std::vector<float> readAll(const QString& filePath, int sampleRate, int channels = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tz
