#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tz {

// The disk side of one recording: a thread of its own that encodes and writes
// the blocks of every track of the recording, so that capture never waits on
// the disk. Capture threads only copy their blocks into a bounded buffer; when
// it is full (the writer fell behind) the block is dropped and the lost time
// is reported. Failures are reported, never thrown at the
// capture thread, and never end the recording: what was written is kept.
//
// The buffer takes a burst of many seconds: after the machine was frozen or
// busy, the sound server hands over everything it kept at once.
class RecordingWriter final {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // `slotCount` blocks can wait; the first `kPreparedSlots` of them hold up to
    // `slotSamples` samples without allocating on the capture thread.
    explicit RecordingWriter(std::size_t slotCount = 8192, std::size_t slotSamples = 4096);
    static constexpr std::size_t kPreparedSlots = 512;
    ~RecordingWriter();  // writes what is queued, then ends the thread

    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Called on the writer thread when writing starts to fail (the first
    // failure after a good write) and when blocks had to be dropped, with the
    // sentence to show.
    void setOnError(std::function<void(const QString& message)> callback);
    // How the sentence of a failed write (not of dropped blocks) begins.
    static constexpr const char* kWriteFailedText = "The recording could not be written to disk: ";
    // Called on the writer thread when a write succeeds after failures.
    void setOnRecovered(std::function<void()> callback);
    // The latest failure, if any.
    std::optional<QString> lastError() const;
    std::size_t droppedBlocks() const;
    // Seconds of audio in the dropped blocks.
    double droppedSeconds() const;

    // Capture thread: copies the samples and queues `write(samples, frames)`.
    // Returns false (and counts a dropped block) when the buffer is full.
    using BlockWriter = std::function<void(const float* samples, std::size_t frames, TimePoint at)>;
    bool submitBlock(const std::shared_ptr<BlockWriter>& target, const float* samples, std::size_t count,
                     std::size_t frames, TimePoint at, int sampleRate = 48000);
    // Runs `job` on the writer thread after everything queued before it; waits
    // for room in the buffer. Returns whether it ran within `limit`.
    bool runAndWait(std::function<void()> job, std::chrono::milliseconds limit);

    // Any thread: `seconds` of one track's audio were lost before they reached
    // the recording (the machine, the app or the sound server stood still for
    // longer than the sound server keeps audio). Reported as "… s of audio was
    // lost", with the most that any one track (`track`) lost so far.
    void reportLostAudio(const void* track, double seconds);
    // Seconds of audio lost that way by the track that lost the most.
    double lostSeconds() const;

    // Writer thread: a write failed with `reason`, or succeeded again.
    void reportFailure(const QString& reason);
    void reportSuccess();

private:
    struct Slot {
        std::shared_ptr<BlockWriter> target;
        std::vector<float> samples;
        std::size_t frames = 0;
        TimePoint at;
        std::function<void()> job;
    };

    void run();
    void report(const QString& message);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable room_;
    std::vector<Slot> slots_;
    std::size_t head_ = 0;   // next slot to write
    std::size_t count_ = 0;  // slots queued
    bool stopping_ = false;
    std::size_t dropped_ = 0;
    std::size_t droppedReported_ = 0;
    double droppedSeconds_ = 0;
    std::vector<std::pair<const void*, double>> lostByTrack_;
    double lostReported_ = 0;
    bool failing_ = false;
    std::optional<QString> lastError_;
    std::function<void(const QString&)> onError_;
    std::function<void()> onRecovered_;
    std::thread thread_;
};

}  // namespace tz
