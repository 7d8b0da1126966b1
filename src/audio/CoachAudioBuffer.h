#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tz {

class SerialQueue;

// What the call coach is told when a range of the call's audio cannot be made;
// what() is the sentence shown to the user.
class CoachAudioBufferError : public std::runtime_error {
public:
    enum class Kind { NotEnoughAudio, EncodingFailed };
    explicit CoachAudioBufferError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const CoachAudioBufferError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// Keeps the live mix of a coached recording on disk as 16-bit samples
// ("coach-live-mix-<UUID>.pcm" in the private temp folder: raw little-endian
// int16, 16 kHz mono) and turns the part since a given frame into a small AAC
// upload file ("coach-upload-<UUID>.m4a", 16 kHz mono, 32 kbit/s). Appends and
// closing run in order on the buffer's queue ("team.zorvik.coach-audio-buffer")
// and never block the caller.
class CoachAudioBuffer final {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr std::int64_t kReadFrames = 32768;

    struct EncodedRange {
        QString url;  // the upload file; it belongs to the caller
        int durationSec = 0;
        std::int64_t endFrame = 0;  // the first frame not included: the next start point
    };

    // Nothing when the spool cannot be opened (logged); the coach then runs without audio.
    static std::shared_ptr<CoachAudioBuffer> create(const QUuid& sessionId);
    ~CoachAudioBuffer();

    CoachAudioBuffer(const CoachAudioBuffer&) = delete;
    CoachAudioBuffer& operator=(const CoachAudioBuffer&) = delete;

    QString filePath() const { return path_; }

    // A chunk of 16 kHz mono floats; written later on the buffer's queue.
    void append(const std::vector<float>& samples);
    // Frames written so far, counting every append queued before the call.
    // Must not be called from the buffer's queue.
    std::int64_t totalFrames() const;
    // The frames from `startFrame` to the current end as an upload file. Throws
    // CoachAudioBufferError (NotEnoughAudio for an empty or invalid range) or
    // AudioFileError when the spool or the upload file fails.
    QCoro::Task<EncodedRange> encodeRange(std::int64_t startFrame);
    // Ends the buffer and removes its spool (queued).
    void closeAndDelete();
    // The recording's own tracks cannot be written (a full disk): the spool stops
    // and removes its file to give its space to them (queued). The coach then
    // has no audio.
    void giveWay();

    // Removes every "coach-live-mix-" and "coach-upload-" file in the temp folder.
    static void sweepStaleFiles();

    // The spool's 16-bit form of a float sample.
    static std::int16_t toInt16(float sample);

private:
    struct Spool;
    explicit CoachAudioBuffer(std::shared_ptr<Spool> spool);
    static void giveUp(Spool& spool);
    static EncodedRange encodeFile(const QString& spool, std::int64_t start, std::int64_t end);

    QString path_;
    std::shared_ptr<Spool> spool_;  // touched on the queue only
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tz
