/*
 * Microphone and system audio are converted to one sample rate on the pushing thread and queued; a
 * timer beat on the mixer's own queue adds them up and hands the sum to the callback. lock_ guards
 * the two sample queues, the pause and stop flags, the starvation counts and the callback. Each
 * converter has its own lock, released before lock_ is taken, so resampling does not hold up a
 * beat. A beat takes what both sides have, until one has lagged for kStarvedBeats beats and is
 * filled up with silence.
 */
#include "audio/LiveAudioMixer.h"

#include "audio/PcmResampler.h"
#include "core/Log.h"
#include "core/SerialQueue.h"

#include <algorithm>
#include <exception>

TZ_LOGGING_CATEGORY(lcLiveMixer, "live-mixer")

namespace tz {

LiveAudioMixer::LiveAudioMixer(bool expectSystem, Clock& clock)
    : expectSystem_(expectSystem),
      clock_(clock),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("team.zorvik.live-mixer"))) {
    // The timer lives on the mixer's queue, so the beat never waits for the main thread.
    queue_->post([this] {
        timer_ = clock_.repeating(
            Seconds(kBeatSeconds),
            [this] {
                // With the app's clock this already runs on the queue; a test clock fires
                // elsewhere, and the beat still runs on the queue.
                queue_->post([this] { deliver(beat()); });
            },
            Clock::Precision::Precise);
    });
    // Waits for the timer to be set up, so the beat is already running when the constructor
    // returns.
    queue_->drain();
}

LiveAudioMixer::~LiveAudioMixer() {
    {
        // Set before the queue is drained: a beat still waiting there then mixes nothing and calls
        // nobody.
        std::lock_guard guard(lock_);
        isStopped_ = true;
        onMixed_ = nullptr;
    }
    queue_->post([this] { timer_.cancel(); });
    queue_->drain();  // the beat is cancelled before the queue goes
    queue_.reset();
}

void LiveAudioMixer::setOnMixed(MixedCallback callback) {
    std::lock_guard guard(lock_);
    if (!isStopped_) onMixed_ = std::move(callback);
}

void LiveAudioMixer::pushMic(const float* samples, std::size_t frames, int sampleRate, int channels) {
    if (!samples || frames == 0) return;
    std::vector<float> converted;
    {
        std::lock_guard guard(micConverterLock_);
        // The converter is kept from buffer to buffer and rebuilt only when the device's rate or
        // channel count changes.
        if (!micConverter_ || micConverter_->inputRate() != sampleRate || micConverter_->inputChannels() != channels) {
            micConverter_.reset();
            try {
                micConverter_ = std::make_unique<PcmResampler>(sampleRate, channels, kSampleRate);
            } catch (const std::exception& e) {
                qCWarning(lcLiveMixer) << "no converter for the microphone format:" << e.what();
                return;  // tried again with the next buffer
            }
        }
        converted.reserve(frames * kSampleRate / std::max(sampleRate, 1) + 16);
        micConverter_->convert(samples, frames, converted);
    }
    if (converted.empty()) return;
    std::lock_guard guard(lock_);
    // Checked after the conversion, under the same lock as the insert, so no samples can slip in
    // behind the clearing in setPaused() or stop().
    if (isPaused_ || isStopped_) return;
    micQueue_.insert(micQueue_.end(), converted.begin(), converted.end());
}

void LiveAudioMixer::pushSystem(const float* samples, std::size_t count, double sampleRate) {
    if (!samples || count == 0) return;
    std::vector<float> converted;
    // This rate is an exact multiple of the mixer's, so averaging replaces the resampler and its
    // lock.
    if (sampleRate == 48000) {
        converted = decimateBy3(samples, count);
    } else if (sampleRate == kSampleRate) {
        converted.assign(samples, samples + count);
    } else {
        std::lock_guard guard(systemConverterLock_);
        const int rate = static_cast<int>(sampleRate);
        if (!systemConverter_ || systemConverter_->inputRate() != rate) {
            systemConverter_.reset();
            try {
                systemConverter_ = std::make_unique<PcmResampler>(rate, 1, kSampleRate);
            } catch (const std::exception& e) {
                qCWarning(lcLiveMixer) << "no converter for the system audio rate:" << e.what();
                return;
            }
        }
        systemConverter_->convert(samples, count, converted);
    }
    if (converted.empty()) return;
    std::lock_guard guard(lock_);
    if (isPaused_ || isStopped_) return;
    systemQueue_.insert(systemQueue_.end(), converted.begin(), converted.end());
}

void LiveAudioMixer::setPaused(bool paused) {
    std::lock_guard guard(lock_);
    if (paused == isPaused_) return;
    isPaused_ = paused;
    if (paused) {
        // Samples from before the pause would otherwise be mixed into the first beat after it.
        micQueue_.clear();
        systemQueue_.clear();
        micStarvedTicks_ = 0;
        systemStarvedTicks_ = 0;
    }
}

void LiveAudioMixer::stop() {
    queue_->post([this] {
        timer_.cancel();
        // The last beat must come before isStopped_ is set, or beat() would return nothing and the
        // queued tail would be lost. lock_ is taken only afterwards because beat() and deliver()
        // take it themselves.
        deliver(beat());
        std::lock_guard guard(lock_);
        isStopped_ = true;
        micQueue_.clear();
        systemQueue_.clear();
        micStarvedTicks_ = 0;
        systemStarvedTicks_ = 0;
        onMixed_ = nullptr;
    });
    queue_->drain();
}

std::vector<float> LiveAudioMixer::decimateBy3(const float* samples, std::size_t count) {
    // Rounding down keeps the reads inside the input: 482 samples give 160 values, the last one
    // reading up to index 479.
    std::vector<float> out(count / 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (samples[3 * i] + samples[3 * i + 1] + samples[3 * i + 2]) / 3.0f;
    return out;
}

void LiveAudioMixer::drainQueueForTesting() {
    queue_->drain();
}

// Chooses the length n of this beat, mixes n samples and removes them from both queues. The
// shorter side sets n so that the two stay aligned; the longer side's rest waits.
std::vector<float> LiveAudioMixer::beat() {
    std::lock_guard guard(lock_);
    if (isPaused_ || isStopped_) return {};
    const std::size_t m = micQueue_.size();
    const std::size_t s = systemQueue_.size();
    std::size_t n;
    if (!expectSystem_) {
        n = m;
        micStarvedTicks_ = systemStarvedTicks_ = 0;
    } else if (s < m) {
        ++systemStarvedTicks_;
        micStarvedTicks_ = 0;
        // With 800 microphone and 500 system samples, n is 500 and 300 wait. Once the system side
        // has been the shorter one for kStarvedBeats beats in a row, n is 800 and its missing 300
        // count as zeros. The count is not reset then, so a silent side does not delay the
        // following beats again.
        n = systemStarvedTicks_ >= kStarvedBeats ? m : s;
    } else if (m < s) {
        ++micStarvedTicks_;
        systemStarvedTicks_ = 0;
        n = micStarvedTicks_ >= kStarvedBeats ? s : m;
    } else {
        n = m;
        micStarvedTicks_ = systemStarvedTicks_ = 0;
    }

    auto overflow = [&](std::size_t length) {
        // What exceeds kBacklogLimit after this beat has taken its n samples: a queue of n +
        // kBacklogLimit + 100 loses 100. The comparison comes first because the unsigned
        // subtraction would wrap around for a shorter queue.
        return expectSystem_ && length > n + kBacklogLimit ? length - n - kBacklogLimit : std::size_t(0);
    };
    const std::size_t micDrop = overflow(m), systemDrop = overflow(s);

    std::vector<float> chunk(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float a = i < m ? micQueue_[i] : 0.0f;
        const float b = i < s ? systemQueue_[i] : 0.0f;
        // Two loud sides can exceed full scale: 0.8 + 0.5 is cut to 1.0.
        chunk[i] = std::clamp(a + b, -1.0f, 1.0f);
    }

    auto consume = [&](std::vector<float>& queue, std::size_t drop) {
        const std::size_t take = std::min(queue.size(), n);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(take));
        // The excess is cut from the front, so the oldest waiting samples go and the delay against
        // the other side shrinks.
        const std::size_t dropped = std::min(queue.size(), drop);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(dropped));
        // Erasing keeps the capacity; the swap gives the memory of a large backlog back.
        if (queue.empty() && queue.capacity() > kBacklogLimit) std::vector<float>().swap(queue);
    };
    consume(micQueue_, micDrop);
    consume(systemQueue_, systemDrop);
    return chunk;
}

void LiveAudioMixer::deliver(const std::vector<float>& chunk) {
    if (chunk.empty()) return;
    MixedCallback callback;
    {
        std::lock_guard guard(lock_);
        // Copied so that the callback runs without lock_: it may then call back into setOnMixed()
        // or a push, and a slow one does not block the capture threads.
        callback = onMixed_;
    }
    if (callback) callback(chunk);
}

}  // namespace tz
