#pragma once

#include "platform/MicrophoneUse.h"

#include <QString>

#include <memory>

namespace tz::platform {

// Microphone use by other apps through libpulse (PulseAudio, or PipeWire's
// pulse server): the default source, the sources and their recording streams.
// A stream counts when it belongs to a client (modules own streams too) of
// another process and is not corked. Keeps a connection of its own; after the
// server went away it reconnects while anyone listens, and at the next query.
class PulseMicrophoneUse final : public MicrophoneUse {
public:
    explicit PulseMicrophoneUse(QString clientName = QStringLiteral("Tavi Zorvik meeting detection"));
    ~PulseMicrophoneUse() override;

    MicrophoneUseSnapshot snapshot() override;
    int subscribe(std::function<void()> listener) override;
    void unsubscribe(int id) override;

    // Test hook: the process id treated as this app's own (the real one by default).
    void setOwnPidForTesting(qint64 pid);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace tz::platform
