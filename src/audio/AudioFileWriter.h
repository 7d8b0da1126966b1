#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace tz {

// A failure of reading, writing or converting an audio file; what() is the
// sentence to show or log.
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Streams float PCM into an AAC ".m4a" file. Samples are interleaved when there
// is more than one channel. Not thread-safe: one thread (e.g. a capture thread)
// owns a writer. Every failure throws AudioFileError.
class AudioFileWriter final {
public:
    struct Options {
        int sampleRate = 48000;
        int channels = 1;
        int bitRate = 64000;
    };

    // Creates (or replaces) the file at `filePath` and writes its header.
    AudioFileWriter(const QString& filePath, Options options);
    ~AudioFileWriter();  // finishes the file if finish() was not called; errors are logged

    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // `frames` frames of `channels` interleaved samples each.
    void append(const float* samples, std::size_t frames);
    // `frames` frames of silence (fills a gap so that tracks stay aligned).
    void appendSilence(std::size_t frames);
    // Flushes the encoder and writes the trailer. Further appends throw.
    void finish();

    QString filePath() const;
    int sampleRate() const;
    int channels() const;
    // Frames accepted so far.
    std::size_t framesWritten() const;
    bool isFinished() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// FFmpeg's text for an error code.
std::string ffmpegErrorText(int code);
// Keeps FFmpeg's library log to errors only (its encoders chat at info level).
void quietFfmpegLog();

}  // namespace tz
