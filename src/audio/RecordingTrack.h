#pragma once

#include "audio/AudioFileWriter.h"

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tz {

// One track of a meeting recording, written so that its timeline is the
// recording's: frame 0 is the recording's origin, paused spans are cut out,
// and audio missing in between (a lead-in before the first data, a device
// restart, a stalled stream) is replaced by silence. Every block is placed by
// its capture time, so the microphone and system tracks stay in step.
// append() runs on a capture thread, the other calls on any thread.
class RecordingTrack final {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Creates the file; throws AudioFileError.
    RecordingTrack(const QString& filePath, AudioFileWriter::Options options, TimePoint origin);
    ~RecordingTrack();

    // Mono or interleaved samples at the track's rate, captured from `captureStart` on.
    // Returns the seconds of silence inserted before them.
    double append(const float* samples, std::size_t frames, TimePoint captureStart);

    // Blocks handed in while paused are left out; after the resume, later
    // blocks move earlier by the paused time, so the pause leaves no hole.
    void pause(TimePoint at);
    void resume(TimePoint at);

    // Closes the file; returns its path when it holds captured audio. A track
    // that never got audio is removed. Safe to call twice.
    std::optional<QString> finish();

    QString filePath() const { return path_; }
    bool hasAudio() const;
    // Frames in the file so far (audio and silence).
    std::size_t framesWritten() const;

private:
    double writeSegment(const float* samples, std::size_t frames, TimePoint at);

    mutable std::mutex mutex_;
    QString path_;
    int sampleRate_;
    int channels_;
    TimePoint origin_;
    std::unique_ptr<AudioFileWriter> writer_;
    std::optional<TimePoint> pausedAt_;
    std::chrono::steady_clock::duration pausedTotal_{0};
    bool hasAudio_ = false;
    std::optional<QString> finishedPath_;
    bool finished_ = false;
};

}  // namespace tz
