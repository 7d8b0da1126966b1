/*
 * Acts as the sound server for capture tests: openCapture waits, counts and refuses as the test
 * has set it, then remembers the request's callbacks and returns a stream. The test later fires
 * those callbacks itself to report a dead device or deliver sound. Settings and counters are
 * atomic and the callbacks sit behind a mutex, so streams can be opened and stopped on other
 * threads while the test changes or reads them.
 */
#pragma once

#include "platform/AudioCapture.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tz::test {

// A sound server double for logic tests of the capture: streams that deliver
// nothing, with adjustable delays and failures.
class FakeAudioSystem final : public platform::AudioSystem {
public:
    std::atomic<int> outputDelayMs{0};
    std::atomic<int> inputDelayMs{0};
    std::atomic<bool> noInput{false};
    std::atomic<bool> noOutput{false};
    // Counted before the delay and before a refusal, whereas outputOpens counts just the requests
    // that got past both. The difference is the number refused or still waiting.
    std::atomic<int> outputAttempts{0};
    std::atomic<int> stopDelayMs{0};  // a sound server that is slow to stop a stream
    std::atomic<int> inputAttempts{0};
    // Raised by each stream's constructor and lowered by its first stop, so a return to 0 shows
    // that no stream was left open.
    std::atomic<int> openStreams{0};
    std::atomic<int> outputOpens{0};

    // Reports the most recent output stream as dead, as the server does when its device goes.
    void failLatestOutput() {
        // The callback is copied under the lock but called after its release. If it opened a new
        // capture in response, openCapture would take the same mutex, which is not recursive, and
        // would deadlock.
        std::function<void(const QString&)> fail;
        {
            std::lock_guard lock(mutex_);
            fail = latestOutputFailure_;
        }
        if (fail) fail(QStringLiteral("the capture stream failed"));
    }

    // The same for the most recent input stream.
    void failLatestInput() {
        std::function<void(const QString&)> fail;
        {
            std::lock_guard lock(mutex_);
            fail = latestInputFailure_;
        }
        if (fail) fail(QStringLiteral("the capture stream failed"));
    }

    // Hands `frames` of a quiet 48 kHz mono signal to the most recent input stream.
    void deliverToLatestInput(std::size_t frames) {
        std::function<void(const platform::AudioChunk&)> deliver;
        {
            std::lock_guard lock(mutex_);
            deliver = latestInputData_;
        }
        if (!deliver) return;
        std::vector<float> samples(frames);
        // A square wave that changes sign every 50 samples, so one period is 100 samples: 480 Hz
        // at 48 kHz.
        for (std::size_t i = 0; i < frames; ++i) samples[i] = (i / 50) % 2 ? 0.1f : -0.1f;
        platform::AudioChunk chunk;
        chunk.samples = samples.data();
        chunk.frames = frames;
        chunk.captureStart = std::chrono::steady_clock::now();
        deliver(chunk);
    }

    class Stream final : public platform::AudioCaptureStream {
    public:
        Stream(std::atomic<int>& open, std::atomic<int>& stopDelayMs) : open_(open), stopDelayMs_(stopDelayMs) {
            ++open_;
        }
        ~Stream() override { stop(); }
        void stop() override {
            // The first call wins. The destructor calls stop again, and without this check it
            // would wait a second time and lower the counter twice.
            if (stopped_.exchange(true)) return;
            // The wait comes before the decrement, so a stream that is slow to stop still counts
            // as open.
            std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs_.load()));
            --open_;
        }
        QString deviceDescription() const override { return QStringLiteral("Fake"); }
        QString deviceName() const override { return QStringLiteral("fake"); }

    private:
        // Refers to the fake's own counter, so the fake must outlive its streams.
        std::atomic<int>& open_;
        std::atomic<int>& stopDelayMs_;
        std::atomic<bool> stopped_{false};
    };

    std::unique_ptr<platform::AudioCaptureStream> openCapture(platform::AudioCaptureRequest request,
                                                              std::chrono::milliseconds) override {
        if (request.source == platform::AudioCaptureSource::DefaultOutputMonitor) {
            ++outputAttempts;
            // Sleeps without holding the mutex, so a slow open does not hold up the other source
            // or the fail and deliver calls.
            std::this_thread::sleep_for(std::chrono::milliseconds(outputDelayMs.load()));
            // Read after the delay, so a test can still change the outcome while an open is
            // waiting.
            if (noOutput) throw platform::AudioNoDeviceError("There is no default output device");
            ++outputOpens;
            std::lock_guard lock(mutex_);
            latestOutputFailure_ = request.onFailed;
        } else {
            ++inputAttempts;
            std::this_thread::sleep_for(std::chrono::milliseconds(inputDelayMs.load()));
            if (noInput) throw platform::AudioNoDeviceError("There is no default input device");
            std::lock_guard lock(mutex_);
            latestInputFailure_ = request.onFailed;
            latestInputData_ = request.onData;
        }
        return std::make_unique<Stream>(openStreams, stopDelayMs);
    }
    std::optional<QString> defaultInputDescription() override { return QStringLiteral("Fake"); }
    std::optional<QString> defaultOutputDescription() override { return QStringLiteral("Fake"); }
    std::optional<platform::AudioInputState> defaultInputState() override { return platform::AudioInputState{}; }
    bool setDefaultInputMuted(bool) override { return true; }
    int subscribe(std::function<void(platform::AudioDeviceEvent)>) override { return 1; }
    void unsubscribe(int) override {}

private:
    std::mutex mutex_;
    // Replaced by the next successful output open but not cleared when a stream stops, so a
    // failure can also be reported for a stream that has already ended.
    std::function<void(const QString&)> latestOutputFailure_;
    std::function<void(const QString&)> latestInputFailure_;
    std::function<void(const platform::AudioChunk&)> latestInputData_;
};

}  // namespace tz::test
