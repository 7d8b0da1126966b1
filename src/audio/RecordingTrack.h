#pragma once

#include "audio/AudioFileWriter.h"
#include "audio/RecordingWriter.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tz {

// One track of a meeting recording, written so that its timeline is the
// recording's: frame 0 is the recording's origin, paused spans are cut out,
// and audio missing in between (a lead-in before the first data, a device
// restart, a stalled stream) is replaced by silence. Every block is placed by
// its capture time, so the microphone and system tracks stay in step.
//
// The file is fragmented MP4, written on the recording's writer thread:
// append() (a capture thread) only copies the block into the writer's bounded
// buffer. A write that fails loses that write's audio only; the file stays
// open and keeps what was written. The other calls run on any thread.
class RecordingTrack final {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Creates the file; throws AudioFileError. Without a `writer` the track
    // gets a writer thread of its own.
    RecordingTrack(const QString& filePath, AudioFileWriter::Options options, TimePoint origin,
                   std::shared_ptr<RecordingWriter> writer = nullptr);
    ~RecordingTrack();

    // Mono or interleaved samples at the track's rate, captured from `captureStart` on.
    // `lostSecondsBefore`: audio the capture lost right before them, reported
    // through the writer. Never waits on the disk.
    void append(const float* samples, std::size_t frames, TimePoint captureStart, double lostSecondsBefore = 0);

    // Blocks handed in while paused are left out; after the resume, later
    // blocks move earlier by the paused time, so the pause leaves no hole.
    void pause(TimePoint at);
    void resume(TimePoint at);

    // Writes what is queued and closes the file, waiting at most `limit`;
    // returns its path when it holds captured audio. A track that never got
    // audio is removed. When the limit passes first, the file (readable as
    // written so far) is returned as it is and closed later. Safe to call twice.
    std::optional<QString> finish(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Called on the writer thread with the seconds of silence put before a block
    // that came after a gap.
    void setOnSilence(std::function<void(double seconds)> callback);

    QString filePath() const { return path_; }
    bool hasAudio() const { return state_->hasAudio.load(); }
    // Frames in the file so far (audio and silence), as far as written.
    std::size_t framesWritten() const { return state_->framesWritten.load(); }
    RecordingWriter& writer() { return *writer_; }

private:
    // What the writer thread works on.
    struct State {
        QString path;
        int sampleRate = 48000;
        int channels = 1;
        TimePoint origin;
        std::unique_ptr<AudioFileWriter> file;
        std::atomic<bool> hasAudio{false};
        std::atomic<std::size_t> framesWritten{0};
        std::function<void(double)> onSilence;
        RecordingWriter* writer = nullptr;
        void write(const float* samples, std::size_t frames, TimePoint at);
    };

    std::shared_ptr<RecordingWriter> writer_;
    std::shared_ptr<State> state_;
    std::shared_ptr<RecordingWriter::BlockWriter> target_;
    QString path_;
    int channels_;

    mutable std::mutex mutex_;  // pause state and finishing, against the capture thread
    std::optional<TimePoint> pausedAt_;
    std::chrono::steady_clock::duration pausedTotal_{0};
    bool finished_ = false;
    std::optional<QString> finishedPath_;
};

}  // namespace tz
