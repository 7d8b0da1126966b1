#pragma once

#include "assistant/ui/AskVoiceRecorder.h"
#include "platform/AudioCapture.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tz {

class RecordingTrack;

// The sound server refused to record a voice message (error domain
// "Corvalis", code 14); what() is the sentence shown to the user.
class VoiceRecordingError : public std::runtime_error {
public:
    static constexpr int kCode = 14;
    VoiceRecordingError() : std::runtime_error("Could not start the voice recording") {}
    int code() const { return kCode; }
};

// Records one short voice message from the default microphone into a private
// temporary AAC file ("ask-tavi-<UUID>.m4a", 44.1 kHz mono, 64 kbit/s) for
// dictation. It only records: it publishes whether it records, the elapsed
// whole seconds and an input level for a meter (changed() follows each), asks
// its owner to finish (onAutoStop, on every tick from 120 s on until the owner
// stops it), and hands the finished file over (stop) or deletes it (discard).
// Main thread only; the samples go from the sound server's thread straight to
// the file's writer thread.
class VoiceMessageRecorder final : public AskVoiceRecorder {
    Q_OBJECT
public:
    static constexpr double kTickSeconds = 0.2;
    static constexpr int kAutoStopSeconds = 120;
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRate = 64000;

    VoiceMessageRecorder(std::shared_ptr<platform::AudioSystem> audio, Clock& clock = Clock::system(),
                         QObject* parent = nullptr);
    ~VoiceMessageRecorder() override;  // stops a running recording; deletes no file

    bool isRecording() const override { return isRecording_; }
    int elapsedSec() const override { return elapsedSec_; }
    double level() const override { return level_; }

    // Starts a new recording (a running one is stopped and its file left where
    // it is). Throws the file's creation error unchanged (TempRootError,
    // AudioFileError), or VoiceRecordingError when the microphone cannot be
    // recorded.
    void start() override;
    // Stops and returns the file, which now belongs to the caller; nothing when
    // no recording runs or no audio reached the file. elapsedSec() keeps its value.
    std::optional<QString> stop() override;
    // Stops and deletes the file.
    void discard() override;

    // The meter's level for an average power in dBFS: -50 dB and below give 0,
    // 0 dB and above give 1, linear in between.
    static double levelForPower(double db);

private:
    std::optional<QString> stopInternal();
    void tick();
    void setRecording(bool on);
    void setElapsed(int seconds);
    void setLevel(double value);

    std::shared_ptr<platform::AudioSystem> audio_;
    Clock& clock_;
    bool isRecording_ = false;
    int elapsedSec_ = 0;
    double level_ = 0.0;

    std::unique_ptr<platform::AudioCaptureStream> stream_;
    std::shared_ptr<RecordingTrack> track_;
    // The power of the latest block in dBFS, written on the sound server's thread.
    std::shared_ptr<std::atomic<double>> power_;
    TimerHandle meterTimer_;
    std::optional<QDateTime> startedAt_;
};

}  // namespace tz
