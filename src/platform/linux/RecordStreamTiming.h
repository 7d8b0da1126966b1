#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <optional>

namespace tz::platform {

// Places the blocks of one record stream on the steady clock by the sound
// server's sample position, and finds the audio the server lost.
//
// A timing update tells how many frames the server has taken in (its write
// index) and when; every frame up to that index is placed backwards from it,
// and the next two seconds forwards while audio flows. Blocks follow on from
// the one before, and the server's figure corrects them when it lies away for
// long (clock drift) or far (lost audio). When the app or the server stood still for longer than the server's
// buffer holds, the buffer overflows:
// - PulseAudio keeps the oldest audio and stops taking more: its write index
//   stands still at the end of what it kept (its queue is full at the update).
//   Those frames follow on from before the stop; the frames after them start
//   at the update's time, and the time in between is lost.
// - PipeWire keeps counting and skips the audio the client has not read: its
//   read index runs ahead of the frames the client got.
// Either way the gap is placed once, where it is, and reported as lost.
//
// A server that stood still itself may, once it runs again, render the time
// it stood still at once (more audio than time passed) and count its indices
// apart (a write index behind its read index, or behind what the client has
// read). Its figures then date nothing for the rest of the stream, and the
// blocks are placed by the steady clock: no block ends later than it arrived
// (the excess, which cannot be dated, overlaps what was placed before and is
// dropped by the track), and a block that would start more than a second
// before its arrival comes after lost time, placed once.
//
// Pure logic: the caller (the sound server's thread) feeds it updates and blocks.
class RecordStreamTiming {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    // `bufferFrames`: the server's buffer of the stream (its maxlength).
    RecordStreamTiming(int sampleRate, std::int64_t bufferFrames);

    struct Update {
        std::int64_t writeFrames = 0;  // the server's write index
        std::optional<std::int64_t> readFrames;  // its read index, as seen by the client
        TimePoint sampleTime;  // when the frame at the write index was captured
    };
    // A timing update, as it comes in (before the blocks read after it).
    void update(const Update& update);

    // A read callback of the stream came at `now`: a long pause since the last
    // one means the app or the server stood still.
    void callback(TimePoint now);

    struct Placement {
        bool hold = false;     // wait for a timing update before placing this block
        TimePoint start;       // capture time of its first frame
        double lostSeconds = 0;  // audio lost right before it (a gap in the timeline)
    };
    // Where the next block of `frames` goes, at `now`. Unless it holds, the
    // block counts as read.
    Placement place(std::size_t frames, TimePoint now);
    // Frames the server left out of the stream (a hole): lost audio.
    void hole(std::size_t frames);

    // Whether a timing update should be asked for (a block waits for one).
    bool wantsUpdate() const { return waiting_; }
    std::int64_t framesRead() const { return consumed_; }

private:
    Duration framesToDuration(double frames) const;
    std::optional<TimePoint> measured(std::int64_t position, std::size_t frames, bool forward) const;

    int rate_;
    std::int64_t bufferFrames_;
    std::int64_t consumed_ = 0;   // frames read (and holes passed)
    std::int64_t skipped_ = 0;    // frames the server skipped before sending
    bool skipsUnread_ = false;    // the server skips unread audio (and so keeps counting)
    bool countedApart_ = false;   // the server's indices contradicted each other: they date nothing
    struct Anchor {
        std::int64_t position;
        TimePoint time;
    };
    std::optional<Anchor> anchor_;          // from the last update whose figure is sound
    bool anchorStale_ = false;              // made before the last stall: dates only what it has
    std::optional<std::int64_t> keptUntil_;  // server position up to which the audio is from before a stall
    std::optional<std::int64_t> fullSince_;  // frames read when the server's buffer was found full (until a sound update)
    bool recovering_ = false;               // after a stall or an overflow, until a sound update came
    bool afterStall_ = false;               // the next correction is taken however small
    bool waiting_ = false;                  // a block waits for an update
    std::optional<TimePoint> holdingSince_;
    std::optional<TimePoint> lastCallback_;
    std::optional<TimePoint> expected_;     // where the next block follows on
    double pendingLost_ = 0;                // holes before the next block, in seconds
    std::optional<std::int64_t> awayFrom_;  // where the measured time began to stay away
    Duration nearest_{};
};

}  // namespace tz::platform
