#pragma once

#include "platform/AudioCapture.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace tz::platform {

// A source as the server lists it.
struct SourceEntry {
    QByteArray name;
    bool isMonitor = false;  // records what a sink plays, not a microphone
};

// The source a microphone capture records: the default source when it is a
// real input, else the first real input; nothing when there is none.
std::optional<QByteArray> pickMicrophoneSource(const QByteArray& defaultSource,
                                               const std::vector<SourceEntry>& sources);

// The sound server through libpulse (also served by PipeWire's pulse layer):
// one threaded main loop and context, connected on first use and again after
// the server went away. Capture streams record 32-bit float at the requested
// rate and channel count; the server converts.
class PulseAudioSystem final : public AudioSystem {
public:
    explicit PulseAudioSystem(QString clientName = QStringLiteral("Tavi Zorvik"));
    ~PulseAudioSystem() override;

    std::unique_ptr<AudioCaptureStream> openCapture(AudioCaptureRequest request,
                                                    std::chrono::milliseconds limit) override;
    std::optional<QString> defaultInputDescription() override;
    std::optional<QString> defaultOutputDescription() override;
    std::optional<AudioInputState> defaultInputState() override;
    bool setDefaultInputMuted(bool muted) override;
    bool setInputMuted(const QString& name, bool muted) override;
    int subscribe(std::function<void(AudioDeviceEvent)> listener) override;
    void unsubscribe(int id) override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace tz::platform
