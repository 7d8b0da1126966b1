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
    explicit AudioFileError(const std::string& what, int ffmpegCode = 0)
        : std::runtime_error(what), ffmpegCode_(ffmpegCode) {}
    // FFmpeg's error code (negative), or 0 when the failure was not FFmpeg's.
    int ffmpegCode() const { return ffmpegCode_; }
    // The file's content is not a media format that can be read.
    bool isUnreadableFormat() const;

private:
    int ffmpegCode_;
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
        // Fragmented MP4 (still AAC in an ".m4a"): the file is readable at every
        // moment, also after a crash, and needs nothing at the finish. About a
        // second of audio goes into the file at a time; a write that fails (a
        // full disk, a file-size limit) loses only that second: the file is cut
        // back to what was written, stays open and the next write is tried.
        bool fragmented = false;
    };

    // Creates (or replaces) the file at `filePath`, readable and writable by
    // this user only, and writes its header.
    AudioFileWriter(const QString& filePath, Options options);
    ~AudioFileWriter();  // finishes the file if finish() was not called; errors are logged

    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // `frames` frames of `channels` interleaved samples each. In a fragmented
    // file a failed write throws AudioFileError and the writer stays usable.
    void append(const float* samples, std::size_t frames);
    // `frames` frames of silence (fills a gap so that tracks stay aligned).
    void appendSilence(std::size_t frames);
    // Flushes the encoder and writes the trailer. Further appends throw.
    void finish();

    // Stops without finishing: nothing more is written and the file is left as
    // it is (unplayable). For work that is being thrown away.
    void abandon();

    // The files below `folder` are thrown away on purpose (a discarded or
    // finished recording's folder): a writer that finds its file's name gone
    // there does not write the file out again.
    static void forgetFolder(const QString& folder);

    QString filePath() const;
    int sampleRate() const;
    int channels() const;
    // Frames accepted so far.
    std::size_t framesWritten() const;
    // Bytes in the file (fragmented files only; what survives a crash).
    std::size_t bytesCommitted() const;
    // Frames of encoder delay that a reader of the file finds before the first
    // written frame: a fragmented file has no edit list to hide them, so a
    // writer that places audio by time starts that many frames early.
    std::size_t primingFrames() const;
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
