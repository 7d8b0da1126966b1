#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tz::platform {

// One block of captured samples: interleaved 32-bit float, `frames` frames of
// `channels` channels. `captureStart` is the steady-clock time at which the
// first frame was captured; consecutive blocks of one stream carry contiguous
// times unless the stream really lost audio in between.
struct AudioChunk {
    const float* samples = nullptr;
    std::size_t frames = 0;
    int channels = 1;
    int sampleRate = 48000;
    std::chrono::steady_clock::time_point captureStart;
    // Seconds of audio the stream lost right before this block (the app or the
    // sound server stood still longer than the server's buffer holds, or the
    // server left a hole); `captureStart` already leaves that gap.
    double lostSecondsBefore = 0;
};

// What a capture stream records.
enum class AudioCaptureSource {
    DefaultInput,          // the default microphone
    DefaultOutputMonitor,  // what the default output device plays
};

struct AudioCaptureRequest {
    AudioCaptureSource source = AudioCaptureSource::DefaultInput;
    int sampleRate = 48000;
    int channels = 1;
    // Called on the audio service's own thread for every block.
    std::function<void(const AudioChunk&)> onData;
    // Called on the audio service's own thread when the stream dies (its
    // device went away, the server closed it). Not called after stop().
    std::function<void(const QString& reason)> onFailed;
};

// A running capture stream. Destroying it stops it; after stop() returns no
// callback of the stream runs any more.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;
    virtual void stop() = 0;
    // The human-readable name of the device being recorded.
    virtual QString deviceDescription() const = 0;
    // The server's name of that device.
    virtual QString deviceName() const = 0;
};

class AudioSystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// There is no device to record from (no default input, or no default output to monitor).
class AudioNoDeviceError : public AudioSystemError {
public:
    using AudioSystemError::AudioSystemError;
};

// The sound server cannot be reached (it stopped or is starting again).
class AudioServerUnreachableError : public AudioSystemError {
public:
    using AudioSystemError::AudioSystemError;
};

// Why a capture is not recording, as the user is told: the sound server is
// away, or the server answers but the device is not there.
inline QString captureGapReason(bool serverGone) {
    return serverGone ? QStringLiteral("the sound server stopped") : QStringLiteral("its device went away");
}

// What changed among the audio devices.
enum class AudioDeviceEvent {
    DefaultInputChanged,
    DefaultOutputChanged,
    DevicesChanged,
    // The sound server answers again after it was lost: streams can be opened again.
    ServerBack,
};

struct AudioInputState {
    bool muted = false;
    double volume = 1.0;  // 0…1 (and above when amplified)
    QString name;         // the server's name of the input; empty when the server names none
};

// The desktop's sound server: capture streams, default devices and their
// changes, input mute and volume.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // Opens and starts a capture stream. Blocks until the stream delivers or
    // fails (at most `limit`); throws AudioSystemError. Never call it from an
    // audio callback.
    virtual std::unique_ptr<AudioCaptureStream> openCapture(AudioCaptureRequest request,
                                                            std::chrono::milliseconds limit) = 0;

    // Human-readable name of the default input or output device; nothing when
    // there is none or the server cannot be reached. Blocking.
    virtual std::optional<QString> defaultInputDescription() = 0;
    virtual std::optional<QString> defaultOutputDescription() = 0;

    // Mute and volume of the default input. Blocking.
    virtual std::optional<AudioInputState> defaultInputState() = 0;
    virtual bool setDefaultInputMuted(bool muted) = 0;
    // Mutes or unmutes the input of that server name, whether or not it is the
    // default; false when there is no such input or the server refuses. A
    // server that names no inputs changes nothing. Blocking.
    virtual bool setInputMuted(const QString& name, bool muted) {
        (void)name;
        (void)muted;
        return false;
    }

    // Registers a listener for device changes, called on the audio service's
    // thread; returns an id for unsubscribe().
    virtual int subscribe(std::function<void(AudioDeviceEvent)> listener) = 0;
    virtual void unsubscribe(int id) = 0;
};

}  // namespace tz::platform
