// The placement of a record stream's blocks on the steady clock, against a
// simulated sound server that captures in real time while the client stands
// still: a PulseAudio-like server keeps the oldest audio and stops taking more
// when its buffer is full, a PipeWire-like one skips what the client did not
// read. Every block must land where its audio was captured, and the lost time
// must be reported once.
#include "platform/linux/RecordStreamTiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>

using namespace tz::platform;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kBuffer = 22 * kRate;  // the server's buffer of the stream

enum class Overflow { KeepOldest, SkipUnread };

struct Result {
    double lostSeconds = 0;
    int gaps = 0;            // placements that reported a loss
    double worstError = 0;   // seconds between a block's place and its capture time
    std::int64_t placedFrames = 0;
};

// A server capturing 10 ms at a time; the client reads every 40 ms in blocks of
// at most 40 ms while it runs, and gets a timing update every 1.5 s and on asking.
// `drained`: updates come right after the client read everything (nothing in
// flight, as with a monitor whose audio is sent at once). `drainSpeed`: after
// the freeze the client gets at most that many seconds of audio per second (a
// busy machine), 0 for all there is.
Result simulate(Overflow overflow, double freezeAt, double freezeFor, double total, std::size_t hole = 0,
                bool drained = false, double drainSpeed = 0) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point origin{};
    const auto at = [&](double seconds) {
        return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    struct Segment {
        std::int64_t firstFrame;  // capture index of its first frame
        std::int64_t frames;
        bool hole = false;  // audio the server lost, marked as such in the stream
    };
    std::deque<Segment> queue;
    std::int64_t queued = 0, produced = 0, writeIndex = 0, readIndex = 0;
    RecordStreamTiming timing(kRate, kBuffer);
    Result result;
    double nextUpdate = 0.02;
    bool updateAsked = false;
    for (int step = 0; step * 0.01 < total; ++step) {
        const double now = step * 0.01;
        // The server captures 10 ms.
        const std::int64_t frames = kRate / 100;
        if (overflow == Overflow::KeepOldest && queued + frames > kBuffer) {
            produced += frames;  // dropped: the write index stands still
        } else {
            // While the server leaves a hole, its audio is lost and marked as such in the stream.
            const bool lost = hole > 0 && now >= freezeAt && now < freezeAt + double(hole) / kRate - 0.001;
            queue.push_back({produced, frames, lost});
            produced += frames;
            writeIndex += frames;
            queued += frames;
            while (queued > kBuffer) {  // the oldest unread audio goes
                const std::int64_t cut = std::min(queue.front().frames, queued - kBuffer);
                queue.front().firstFrame += cut;
                queue.front().frames -= cut;
                if (queue.front().frames == 0) queue.pop_front();
                queued -= cut;
                readIndex += cut;
            }
        }

        const bool frozen = hole == 0 && now >= freezeAt && now < freezeAt + freezeFor;
        if (frozen) continue;
        const auto timingUpdate = [&] {
            if (!updateAsked && now < nextUpdate) return;
            RecordStreamTiming::Update update;
            update.writeFrames = writeIndex;
            update.readFrames = readIndex;
            update.sampleTime = at(now);
            timing.update(update);
            updateAsked = false;
            if (now >= nextUpdate) nextUpdate = now + 1.5;
        };
        if (!drained) timingUpdate();
        if (step % 4 != 0) {
            if (drained) timingUpdate();
            continue;
        }
        timing.callback(at(now));
        std::int64_t allowed = drainSpeed > 0 && now >= freezeAt ? std::llround(drainSpeed * kRate * 0.04)
                                                                 : std::numeric_limits<std::int64_t>::max();
        while (!queue.empty() && allowed > 0) {
            Segment& front = queue.front();
            if (front.hole) {
                timing.hole(static_cast<std::size_t>(front.frames));
                readIndex += front.frames;
                queued -= front.frames;
                queue.pop_front();
                continue;
            }
            const std::int64_t block = std::min<std::int64_t>({front.frames, kRate / 25, allowed});
            const auto placement = timing.place(static_cast<std::size_t>(block), at(now));
            if (placement.hold) {
                updateAsked = true;
                break;
            }
            if (placement.lostSeconds > 0) {
                result.lostSeconds += placement.lostSeconds;
                ++result.gaps;
            }
            const double captured = static_cast<double>(front.firstFrame) / kRate;
            const double placed = std::chrono::duration<double>(placement.start - origin).count();
            result.worstError = std::max(result.worstError, std::abs(placed - captured));
            result.placedFrames += block;
            front.firstFrame += block;
            front.frames -= block;
            queued -= block;
            readIndex += block;
            allowed -= block;
            if (front.frames == 0) queue.pop_front();
        }
        if (drained) timingUpdate();
    }
    return result;
}

struct Case {
    std::string name;
    Overflow overflow;
    double freezeFor;
    double lost;        // seconds the server could not keep
    double worstError;  // allowed misplacement of any block
    bool drained = false;
    double drainSpeed = 0;
};

TEST(RecordStreamTimingTest, BlocksLandWhereTheyWereCapturedAndTheLossIsToldOnce) {
    const Case cases[] = {
        {"steady flow", Overflow::KeepOldest, 0, 0, 0.015},
        {"short stop, kept whole", Overflow::KeepOldest, 10, 0, 0.015},
        {"PulseAudio: 30 s stop overflows", Overflow::KeepOldest, 30, 8, 0.015},
        {"PulseAudio: 60 s stop overflows", Overflow::KeepOldest, 60, 38, 0.015},
        {"PipeWire: 10 s stop, kept whole", Overflow::SkipUnread, 10, 0, 0.015},
        {"PipeWire: 30 s stop skips", Overflow::SkipUnread, 30, 8, 0.015},
        {"nothing in flight at updates: 60 s stop", Overflow::KeepOldest, 60, 38, 0.015, true},
        {"nothing in flight at updates: steady flow", Overflow::KeepOldest, 0, 0, 0.015, true},
        // The server takes in new audio as the client makes room: that audio comes after the lost time.
        {"PulseAudio: 60 s stop, a busy client drains slowly", Overflow::KeepOldest, 60, 38, 0.015, false, 1.2},
        {"PulseAudio: 60 s stop, a busy client drains at twice the pace", Overflow::KeepOldest, 60, 38, 0.015, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A slow client needs the time to catch up with the server's buffer.
        const double catchUp = c.drainSpeed > 0 ? 22 / (c.drainSpeed - 1) : 0;
        const double total = 5 + c.freezeFor + 10 + catchUp;
        const Result r = simulate(c.overflow, 5, c.freezeFor, total, 0, c.drained, c.drainSpeed);
        EXPECT_NEAR(r.lostSeconds, c.lost, 0.1);
        EXPECT_LE(r.gaps, c.lost > 0 ? 1 : 0) << "the gap was cut into pieces";
        EXPECT_LE(r.worstError, c.worstError) << "a block was placed away from its capture time";
        // Nothing read is left out: what was kept plus what was lost covers the recording.
        EXPECT_NEAR(static_cast<double>(r.placedFrames) / kRate + r.lostSeconds, total, 0.2);
    }
}

TEST(RecordStreamTimingTest, AHoleInTheStreamIsLostAudioInItsPlace) {
    const Result r = simulate(Overflow::KeepOldest, 3, 0, 8, kRate / 2);
    EXPECT_NEAR(r.lostSeconds, 0.5, 0.001);
    EXPECT_EQ(r.gaps, 1);
    EXPECT_LE(r.worstError, 0.015);
}

TEST(RecordStreamTimingTest, TheFirstBlockWaitsForAnUpdateThatHasItThenGoesOnWithoutOne) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0{};
    RecordStreamTiming timing(kRate, kBuffer);
    // An update from before the audio flowed dates nothing.
    timing.update({0, 0, t0});
    EXPECT_TRUE(timing.place(1920, t0 + 40ms).hold);
    EXPECT_TRUE(timing.wantsUpdate());
    timing.update({1920, 0, t0 + 60ms});
    const auto first = timing.place(1920, t0 + 61ms);
    ASSERT_FALSE(first.hold);
    EXPECT_EQ(first.start, t0 + 20ms);
    EXPECT_FALSE(timing.wantsUpdate());

    // Without any update, the block is placed by its arrival once the wait is over.
    RecordStreamTiming lonely(kRate, kBuffer);
    EXPECT_TRUE(lonely.place(1920, t0).hold);
    const auto late = lonely.place(1920, t0 + 600ms);
    ASSERT_FALSE(late.hold);
    EXPECT_EQ(late.start, t0 + 560ms);
}

// A server that stood still itself, with the client: once it runs again it
// renders the time it stood still at once (`burst` seconds of audio within a
// second and a half), then captures in real time, and its indices are counted
// apart from then on (`writeAhead`/`readAhead`: how far its write and read
// index lie from what it sent). Blocks of 40 ms arrive as they are captured; a
// block the timing holds is read again at the next one. Each block is written
// as a track writes it (overlaps dropped, gaps filled with silence).
struct StoodStill {
    std::string name;
    double burst;       // seconds rendered at once after the stop
    double writeAhead;  // seconds, write index minus frames sent, after the stop
    double readAhead;   // seconds, read index minus frames sent, after the stop
};

class ClientOfAStoodStillServer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t kBlock = kRate / 25;

    explicit ClientOfAStoodStillServer(const StoodStill& c) : c_(c) {}

    Clock::time_point at(double seconds) const {
        return origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // The server sends a block at `now`, captured up to `capturedEnd` (< 0: not known), and the client reads.
    void send(double now, double capturedEnd) {
        pending_.push_back(capturedEnd);
        read(now);
    }
    // A timing update taken at `now`.
    void update(double now) {
        RecordStreamTiming::Update u;
        const std::int64_t sent = placed_ + static_cast<std::int64_t>(pending_.size()) * kBlock;
        u.writeFrames = sent + (countedApart ? std::llround(c_.writeAhead * kRate) : 0);
        u.readFrames = sent + (countedApart ? std::llround(c_.readAhead * kRate) : 0);
        u.sampleTime = at(now);
        timing_.update(u);
        read(now, false);
    }

    bool countedApart = false;
    double trackEnd = 0;    // the track's written end, seconds from the origin
    double lost = 0;
    int gaps = 0;
    double worstKnown = 0;  // misplacement of the blocks whose capture time is known
    double knownFrom = 0;   // the capture times known from then on
    double worstAhead = 0;  // how far a block ended after it arrived

private:
    void read(double now, bool callback = true) {
        if (callback) timing_.callback(at(now));
        while (!pending_.empty()) {
            const auto placement = timing_.place(kBlock, at(now));
            if (placement.hold) return;
            if (placement.lostSeconds > 0) {
                lost += placement.lostSeconds;
                ++gaps;
            }
            const double end = std::chrono::duration<double>(placement.start - origin_).count() + 0.04;
            worstAhead = std::max(worstAhead, end - now);
            if (pending_.front() >= knownFrom) worstKnown = std::max(worstKnown, std::abs(end - pending_.front()));
            trackEnd = std::max(trackEnd, end);
            placed_ += kBlock;
            pending_.pop_front();
        }
    }

    StoodStill c_;
    Clock::time_point origin_{};
    RecordStreamTiming timing_{kRate, kBuffer};
    std::deque<double> pending_;
    std::int64_t placed_ = 0;
};

TEST(RecordStreamTimingTest, AfterTheServerStoodStillItselfBlocksFollowTheClockAndTheExcessIsDropped) {
    const double stopAt = 5, stopFor = 60, resume = stopAt + stopFor, end = resume + 15;
    const StoodStill cases[] = {
        // The meeting's sink: the whole stop rendered at once, its write index behind what was sent.
        {"write index behind what was read", 60, -16, 0},
        // The microphone: a part of it rendered, both indices far ahead and apart.
        {"read index ahead of the write index", 5, 16.8, 24.9},
        {"indices sound, all rendered at once", 60, 0, 0},
    };
    for (const StoodStill& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOfAStoodStillServer client(c);
        double nextUpdate = 0.05;
        for (double now = 0.04; now < stopAt; now += 0.04) {
            client.send(now, now);
            if (now >= nextUpdate) {
                client.update(now);
                nextUpdate = now + 1.5;
            }
        }
        // Stood still together: the audio in flight at the stop comes, then an update taken at the resume.
        client.send(resume, -1);
        client.send(resume + 0.01, -1);
        client.update(resume + 0.02);
        const int burstBlocks = static_cast<int>(c.burst * 25);
        for (int i = 0; i < burstBlocks; ++i) client.send(resume + 0.04 + 1.4 * i / burstBlocks, -1);
        client.countedApart = true;
        nextUpdate = resume + 1.5;
        // From the first update after the burst on, every block must be in place.
        client.knownFrom = nextUpdate;
        for (double now = resume + 1.44; now < end; now += 0.04) {
            client.send(now, now);
            if (now >= nextUpdate) {
                client.update(now);
                nextUpdate = now + 1.5;
            }
        }
        EXPECT_LE(client.worstAhead, 0.21) << "a block was placed to end after it arrived";
        EXPECT_LE(client.worstKnown, 0.25) << "audio was placed away from its capture time";
        EXPECT_NEAR(client.trackEnd, end, 0.3) << "the track is not as long as the recording";
        EXPECT_NEAR(client.lost, stopFor, 1.0);
        EXPECT_EQ(client.gaps, 1) << "the gap was cut into pieces";
    }
}

// A server whose indices were counted apart dates nothing: audio it lost later
// (a stall it did not keep) is found by the clock, once.
TEST(RecordStreamTimingTest, IndicesCountedApartLeaveTheLossToTheClock) {
    ClientOfAStoodStillServer client({"write index behind what was read", 0, -2, 0});
    for (double now = 0.04; now < 3; now += 0.04) {
        client.send(now, now);
        if (now < 0.05) client.update(now);
    }
    client.countedApart = true;
    client.update(3);
    for (double now = 3; now < 6; now += 0.04) client.send(now, now);
    for (double now = 16; now < 20; now += 0.04) client.send(now, now);  // ten seconds the server did not keep
    EXPECT_NEAR(client.lost, 10, 0.1);
    EXPECT_EQ(client.gaps, 1);
    EXPECT_LE(client.worstKnown, 0.1);
}

}  // namespace
