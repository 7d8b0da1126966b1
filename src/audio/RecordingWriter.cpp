/*
 * Puts a ring of slots between the capture threads and one writer thread. submitBlock() and
 * runAndWait() fill the slot at head_ + count_ and run() empties the one at head_; both indexes
 * change only under mutex_, so blocks and jobs run in the order they were queued. Failures and
 * losses are flagged or counted under the same mutex, and the callbacks are then called after it
 * is released.
 */
#include "audio/RecordingWriter.h"

#include "core/Log.h"

#include <algorithm>

#include <future>

#include <pthread.h>

namespace tz {

TZ_LOGGING_CATEGORY(lcRecordingWriter, "recording-writer")

namespace {
// How often the writer takes the blocks that came in: a few times a second
// keeps the capture threads free of wake-ups at a small cost in memory.
constexpr auto kWritePeriod = std::chrono::milliseconds(200);
}  // namespace

// At least two slots keep the modulo arithmetic valid and the half-full mark in submitBlock() at
// one or more.
RecordingWriter::RecordingWriter(std::size_t slotCount, std::size_t slotSamples) : slots_(std::max<std::size_t>(slotCount, 2)) {
    for (std::size_t i = 0; i < std::min(kPreparedSlots, slots_.size()); ++i) slots_[i].samples.reserve(slotSamples);
    // Started last, once the slots exist, because run() reads them at once. Linux allows 15
    // characters in a thread name; this one has 13.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "tz-rec-writer");
        run();
    });
}

RecordingWriter::~RecordingWriter() {
    {
        // Set under the mutex so that the writer cannot miss it between its look at count_ and its
        // wait. From here on new blocks and jobs are refused, while those already queued still run
        // before join() returns.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// report() copies the callback before calling it, so the old one may still run once just after it
// was replaced here.
void RecordingWriter::setOnError(std::function<void(const QString&)> callback) {
    std::lock_guard lock(mutex_);
    onError_ = std::move(callback);
}

std::optional<QString> RecordingWriter::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::size_t RecordingWriter::droppedBlocks() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

double RecordingWriter::droppedSeconds() const {
    std::lock_guard lock(mutex_);
    return droppedSeconds_;
}

bool RecordingWriter::submitBlock(const std::shared_ptr<BlockWriter>& target, const float* samples,
                                  std::size_t count, std::size_t frames, TimePoint at, int sampleRate) {
    {
        std::lock_guard lock(mutex_);
        // The newest block is refused and the queued ones stay as they are. Time is counted in
        // frames, not samples: 4800 lost frames at 48000 Hz add 0.1 s, whatever the number of
        // channels.
        if (count_ == slots_.size() || stopping_) {
            ++dropped_;
            if (sampleRate > 0) droppedSeconds_ += static_cast<double>(frames) / sampleRate;
            return false;
        }
        // With 8192 slots, head_ at 8190 and 5 slots queued, the block goes to slot 8195 % 8192 =
        // 3.
        Slot& slot = slots_[(head_ + count_) % slots_.size()];
        // The slot is outside the writer's reach until it is counted below.
        slot.target = target;
        slot.samples.assign(samples, samples + count);
        slot.frames = frames;
        slot.at = at;
        ++count_;
        // The capture thread makes no system call here: the writer looks
        // every kWritePeriod, and is woken early only when the buffer fills up.
        if (count_ < slots_.size() / 2) return true;
    }
    wake_.notify_one();
    return true;
}

// One deadline covers both waits, for a free slot and for the job. False does not take back a job
// that was queued: it still runs later, so what it captures must live until then. A job that
// throws leaves the promise unset, and the caller gets false at the deadline. Called on the writer
// thread, this would wait for itself until the limit.
bool RecordingWriter::runAndWait(std::function<void()> job, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        std::unique_lock lock(mutex_);
        if (!room_.wait_until(lock, deadline, [this] { return count_ < slots_.size() || stopping_; })) return false;
        if (stopping_) return false;
        Slot& slot = slots_[(head_ + count_) % slots_.size()];
        slot.job = [job = std::move(job), done] {
            job();
            done->set_value();
        };
        ++count_;
    }
    wake_.notify_one();
    return finished.wait_until(deadline) == std::future_status::ready;
}

void RecordingWriter::run() {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            // No predicate is needed: after a timeout or a spurious wake-up count_ is read again,
            // and an empty queue loops back to this wait.
            if (count_ == 0 && !stopping_) wake_.wait_for(lock, kWritePeriod);
            if (count_ == 0) {
                if (stopping_) return;  // everything is written
                continue;
            }
            slot = &slots_[head_];
        }
        // Only this thread touches the head slot until it is released below.
        try {
            if (slot->job) {
                slot->job();
            } else if (slot->target && *slot->target) {
                (*slot->target)(slot->samples.data(), slot->frames, slot->at);
            }
        } catch (const std::exception& e) {
            // A std::exception costs this slot's work only; the slot is released below just as
            // after a success.
            qCWarning(lcRecordingWriter, "recording writer job failed: %s", e.what());
        }
        // Cleared while the slot is still counted: submitBlock() does not touch job, so an old one
        // would run in place of the next block, and an old target would be kept alive for nothing.
        slot->job = nullptr;
        slot->target.reset();
        // The slots beyond the prepared ones only serve a burst: their memory goes back.
        if (slot->samples.capacity() > 0 && static_cast<std::size_t>(slot - slots_.data()) >= kPreparedSlots)
            std::vector<float>().swap(slot->samples);
        std::size_t dropped = 0;
        double lostSeconds = 0;
        {
            std::lock_guard lock(mutex_);
            head_ = (head_ + 1) % slots_.size();
            --count_;
            // Drops are told from this thread, so submitBlock() only has to count them. The number
            // of blocks is what is new since the last report, the seconds are the total so far.
            if (dropped_ != droppedReported_) {
                dropped = dropped_ - droppedReported_;
                droppedReported_ = dropped_;
                lostSeconds = droppedSeconds_;
            }
        }
        room_.notify_all();
        if (dropped > 0) {
            qCWarning(lcRecordingWriter, "dropped %zu audio blocks (%.1f s in all): the recording fell behind", dropped,
                      lostSeconds);
            report(QStringLiteral("%1 s of audio was lost: the recording fell behind.")
                       .arg(std::max(lostSeconds, 0.1), 0, 'f', 1));
        }
    }
}

// `track` is only a key and is never dereferenced. If one track loses 2.0 s, that is reported; the
// other losing the same 2.0 s adds nothing; 0.5 s more on either reports 2.5 s.
void RecordingWriter::reportLostAudio(const void* track, double seconds) {
    if (seconds <= 0) return;
    double most = 0;
    {
        std::lock_guard lock(mutex_);
        auto entry = std::find_if(lostByTrack_.begin(), lostByTrack_.end(),
                                  [track](const auto& e) { return e.first == track; });
        if (entry == lostByTrack_.end()) entry = lostByTrack_.insert(lostByTrack_.end(), {track, 0.0});
        entry->second += seconds;
        for (const auto& e : lostByTrack_) most = std::max(most, e.second);
        // Both tracks lose the same stretch of a stop: it is told once.
        if (most < lostReported_ + 0.1) return;
        // Moves only when something is reported, so losses under 0.1 s add up until together they
        // are worth telling.
        lostReported_ = most;
    }
    qCWarning(lcRecordingWriter, "%.1f s of audio lost in all: capture stood still", most);
    report(QStringLiteral("%1 s of audio was lost: the computer was suspended or too busy to record.")
               .arg(most, 0, 'f', 1));
}

double RecordingWriter::lostSeconds() const {
    std::lock_guard lock(mutex_);
    double most = 0;
    for (const auto& e : lostByTrack_) most = std::max(most, e.second);
    return most;
}

void RecordingWriter::reportFailure(const QString& reason) {
    {
        std::lock_guard lock(mutex_);
        if (failing_) return;  // reported once per run of failures
        failing_ = true;
    }
    qCWarning(lcRecordingWriter, "writing the recording failed: %s", qPrintable(reason));
    report(QString::fromUtf8(kWriteFailedText) + reason);
}

void RecordingWriter::setOnRecovered(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onRecovered_ = std::move(callback);
}

// Does nothing unless a failure was reported before, so it may follow every good write. lastError_
// keeps its sentence after the recovery.
void RecordingWriter::reportSuccess() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        if (!failing_) return;
        failing_ = false;
        callback = onRecovered_;
    }
    qCInfo(lcRecordingWriter, "writing the recording works again");
    if (callback) callback();
}

// The message is stored before the callback runs, and the callback runs without the lock, so it
// can call lastError() or the other getters without a deadlock.
void RecordingWriter::report(const QString& message) {
    std::function<void(const QString&)> callback;
    {
        std::lock_guard lock(mutex_);
        lastError_ = message;
        callback = onError_;
    }
    if (callback) callback(message);
}

}  // namespace tz
