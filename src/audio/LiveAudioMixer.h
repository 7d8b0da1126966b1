#pragma once

#include "core/Clock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tz {

class PcmResampler;
class SerialQueue;

// Combines the microphone and the system audio of a running recording into one
// live stream of 16 kHz mono float samples, handed out every 0.2 s on the
// mixer's own queue ("team.zorvik.live-mixer"). A lagging input is waited for
// on four beats; from the fifth the other input is mixed alone (the missing
// audio counts as silence). With system audio expected, at most 60 s of
// backlog stay queued per input.
class LiveAudioMixer final {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr double kBeatSeconds = 0.2;
    static constexpr int kStarvedBeats = 5;
    static constexpr std::size_t kBacklogLimit = 960000;  // 60 s

    using MixedCallback = std::function<void(const std::vector<float>& chunk)>;

    // Starts the beat at once; its first tick comes 0.2 s later.
    explicit LiveAudioMixer(bool expectSystem, Clock& clock = Clock::system());
    ~LiveAudioMixer();  // stops the beat without a last chunk

    LiveAudioMixer(const LiveAudioMixer&) = delete;
    LiveAudioMixer& operator=(const LiveAudioMixer&) = delete;

    // Receives every non-empty chunk, on the mixer's queue. Cleared by stop().
    void setOnMixed(MixedCallback callback);

    // One microphone buffer: `frames` frames of `channels` interleaved floats
    // at `sampleRate`. Converted outside the lock; the converter is kept while
    // the format stays the same. Called from the capture thread.
    void pushMic(const float* samples, std::size_t frames, int sampleRate, int channels);
    // Mono system-audio samples. 48 kHz is reduced 3:1 by averaging, 16 kHz is
    // taken as it is, any other rate is resampled.
    void pushSystem(const float* samples, std::size_t count, double sampleRate);

    // Pausing empties both queues; pushes are dropped and beats yield nothing
    // until resumed.
    void setPaused(bool paused);

    // Cancels the beat, delivers the last partial chunk, then ends for good.
    // Must not be called from the mixer's queue or from inside the callback.
    void stop();

    bool expectsSystem() const { return expectSystem_; }

    // 48 kHz to 16 kHz: the mean of each full group of three; a remainder is dropped.
    static std::vector<float> decimateBy3(const float* samples, std::size_t count);

    // Waits until the mixer's queue has run everything posted so far.
    void drainQueueForTesting();

private:
    std::vector<float> beat();
    void deliver(const std::vector<float>& chunk);

    const bool expectSystem_;
    Clock& clock_;

    std::mutex lock_;  // guards what follows up to the converters
    std::vector<float> micQueue_;
    std::vector<float> systemQueue_;
    bool isPaused_ = false;
    bool isStopped_ = false;
    int micStarvedTicks_ = 0;
    int systemStarvedTicks_ = 0;
    MixedCallback onMixed_;

    std::mutex micConverterLock_;  // the capture thread's own; never held with lock_
    std::unique_ptr<PcmResampler> micConverter_;
    std::mutex systemConverterLock_;
    std::unique_ptr<PcmResampler> systemConverter_;

    TimerHandle timer_;  // touched only on the queue
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tz
