#include "platform/linux/RecordStreamTiming.h"

#include <algorithm>

namespace tz::platform {

namespace {
using std::chrono::milliseconds;
// Read callbacks come every few tens of milliseconds while audio flows.
constexpr auto kStall = milliseconds(500);
// Deviations below this are jitter of the server's figures.
constexpr auto kJitter = milliseconds(20);
// A deviation this large moves the blocks at once (audio was lost or the server stalled).
constexpr auto kJump = milliseconds(1000);
// After a stall the first sound figure is taken at once when it is this far away.
constexpr auto kJumpAfterStall = milliseconds(100);
// How long a block waits for a timing update before it is placed without one.
constexpr auto kFirstBlockWait = milliseconds(500);
constexpr auto kRecoveryWait = milliseconds(1000);
// A block is never placed to end later than this after it arrived; with no
// figures to correct it later, no later than a block's length.
constexpr auto kAheadOfArrival = milliseconds(200);
constexpr auto kAheadOfArrivalUndated = milliseconds(40);

template <typename D>
D magnitude(D d) {
    return d < D::zero() ? -d : d;
}
}  // namespace

RecordStreamTiming::RecordStreamTiming(int sampleRate, std::int64_t bufferFrames)
    : rate_(sampleRate), bufferFrames_(bufferFrames) {}

RecordStreamTiming::Duration RecordStreamTiming::framesToDuration(double frames) const {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(frames / rate_));
}

void RecordStreamTiming::update(const Update& update) {
    // No server writes less than it let go of, or than the client has read.
    const std::int64_t slack = rate_ / 10;
    if ((update.readFrames && *update.readFrames > update.writeFrames + slack) ||
        consumed_ + skipped_ > update.writeFrames + slack)
        countedApart_ = true;
    if (countedApart_) {
        anchor_.reset();
        keptUntil_.reset();
        fullSince_.reset();
        recovering_ = false;
        return;
    }
    const std::int64_t unread = update.writeFrames - consumed_;
    if (update.readFrames && unread > bufferFrames_) {
        // More was captured than the server keeps: its read index counts what
        // it let go, and what never reached us was skipped (no more than was
        // written). Such a server's write index never stands still. A read index
        // that runs ahead while little is unread (a server that stood still
        // itself) skipped nothing.
        const std::int64_t skip = std::min(*update.readFrames - consumed_, unread);
        if (skip - skipped_ > rate_ / 4) {
            skipped_ = skip;
            skipsUnread_ = true;
        }
    }
    const std::int64_t backlog = update.writeFrames - (consumed_ + skipped_);
    if (backlog >= bufferFrames_ + 3 * rate_ / 2) {
        // More than the server's buffer holds is waiting: it is about to skip
        // what the client has not read. Blocks wait until the skip shows.
        recovering_ = true;
    } else if (!skipsUnread_ && backlog >= bufferFrames_ - rate_ / 2) {
        // The server's buffer is full: its write index may stand still at the
        // end of the audio it kept, so it dates nothing. That audio follows on
        // from before. Once the client has read on, what the server took in
        // to fill the room again came after the time it could not keep: it is
        // not kept audio, and waits for an update that dates it.
        if (!fullSince_ || consumed_ == *fullSince_) {
            keptUntil_ = std::max(keptUntil_.value_or(0), update.writeFrames);
            fullSince_ = consumed_;
        }
        recovering_ = true;
    } else {
        anchor_ = Anchor{update.writeFrames, update.sampleTime};
        anchorStale_ = false;
        recovering_ = false;
        fullSince_.reset();
    }
}

void RecordStreamTiming::callback(TimePoint now) {
    if (lastCallback_ && expected_ && now - *lastCallback_ > kStall) {
        recovering_ = true;
        afterStall_ = true;
        anchorStale_ = true;
    }
    lastCallback_ = now;
}

std::optional<RecordStreamTiming::TimePoint> RecordStreamTiming::measured(std::int64_t position, std::size_t frames,
                                                                          bool forward) const {
    if (!anchor_) return std::nullopt;
    const std::int64_t end = position + static_cast<std::int64_t>(frames);
    // Past the update's write index only for a short stretch, from an update
    // made while audio flowed since the last stall: the server's time ran on.
    if (end > anchor_->position && (!forward || anchorStale_ || end - anchor_->position > 2 * rate_))
        return std::nullopt;
    // Audio kept from before an overflow is not dated by an update made after it.
    if (keptUntil_ && position < *keptUntil_ && anchor_->position > *keptUntil_) return std::nullopt;
    return anchor_->time - framesToDuration(static_cast<double>(anchor_->position - position));
}

RecordStreamTiming::Placement RecordStreamTiming::place(std::size_t frames, TimePoint now) {
    Placement placement;
    const std::int64_t position = consumed_ + skipped_;
    const Duration length = framesToDuration(static_cast<double>(frames));
    // The first block only backwards from an update that has it: the update
    // from the stream's start runs on while the source has not delivered yet.
    const auto measuredStart = measured(position, frames, expected_.has_value());
    const auto holdFor = [&](Duration limit) {
        if (!holdingSince_) holdingSince_ = now;
        if (now - *holdingSince_ >= limit) return false;
        waiting_ = true;
        placement.hold = true;
        return true;
    };
    if (!expected_) {
        // The first block is placed backwards from an update made once audio flows.
        if (measuredStart) {
            placement.start = *measuredStart;
        } else if (holdFor(kFirstBlockWait)) {
            return placement;
        } else {
            placement.start = now - length;
        }
    } else {
        const bool kept = keptUntil_ && position + static_cast<std::int64_t>(frames) <= *keptUntil_;
        if (recovering_ && !kept && !measuredStart && !countedApart_) {
            if (holdFor(kRecoveryWait)) return placement;
            recovering_ = false;  // waited long enough: it goes on without
        }
        placement.start = *expected_;
        if (measuredStart && !kept) {
            const auto deviation = *measuredStart - *expected_;
            const auto size = magnitude(deviation);
            if (size > kJump || (afterStall_ && size > kJumpAfterStall)) {
                placement.start = *measuredStart;
                if (deviation > Duration::zero()) placement.lostSeconds = std::chrono::duration<double>(deviation).count();
                awayFrom_.reset();
            } else if (size > kJitter) {
                // Drift between the device's clock and the steady clock: followed
                // once the figure stayed away, on one side, for a second of audio.
                const bool sameSide = awayFrom_ && (deviation > Duration::zero()) == (nearest_ > Duration::zero());
                if (!sameSide) {
                    awayFrom_ = position;
                    nearest_ = deviation;
                } else if (size < magnitude(nearest_)) {
                    nearest_ = deviation;
                }
                if (position - *awayFrom_ >= rate_) {
                    placement.start += nearest_;
                    awayFrom_.reset();
                }
            } else {
                awayFrom_.reset();
            }
            afterStall_ = false;
        }
        if (countedApart_ && placement.start + length < now - kJump) {
            // Nothing dates it, and it follows on from long before it came: the time between was lost.
            placement.lostSeconds = std::chrono::duration<double>(now - length - placement.start).count();
            placement.start = now - length;
        }
    }
    // Audio arrives after it was captured: a block that would end later came
    // with more audio than time passed, and ends at its arrival.
    if (placement.start + length > now + (countedApart_ ? kAheadOfArrivalUndated : kAheadOfArrival)) {
        placement.start = now - length;
        if (expected_)
            placement.lostSeconds =
                std::max(0.0, std::chrono::duration<double>(placement.start - *expected_).count());
    }
    placement.lostSeconds += pendingLost_;
    pendingLost_ = 0;
    holdingSince_.reset();
    waiting_ = false;
    consumed_ += static_cast<std::int64_t>(frames);
    expected_ = placement.start + length;
    return placement;
}

void RecordStreamTiming::hole(std::size_t frames) {
    consumed_ += static_cast<std::int64_t>(frames);
    const Duration length = framesToDuration(static_cast<double>(frames));
    if (expected_) *expected_ += length;
    pendingLost_ += std::chrono::duration<double>(length).count();
}

}  // namespace tz::platform
