#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace tz::platform {

// Another process that records from an input device right now.
struct CapturingProcess {
    qint64 pid = 0;
    QString binary;  // the program's file name; empty when the server does not know it

    // "pacat", or "pid 4711" when the binary is unknown.
    QString displayName() const;
    bool operator==(const CapturingProcess&) const = default;
};

// Who uses the microphone, as the sound server sees it. This process's own
// streams never count.
struct MicrophoneUseSnapshot {
    bool reachable = false;          // the sound server answered
    bool defaultInputInUse = false;  // another process records from the default input
    QList<CapturingProcess> others;  // other processes recording from any input (monitors of outputs excluded)
};

// The sound server's view of microphone use by other apps.
class MicrophoneUse {
public:
    virtual ~MicrophoneUse() = default;

    // The current picture. Blocking (a round trip to the server, bounded); an
    // unreachable server gives an empty picture.
    virtual MicrophoneUseSnapshot snapshot() = 0;

    // Registers a listener called on the sound server's thread whenever the
    // default input, a source or a recording stream changed; returns an id for
    // unsubscribe(). The listener must not call back into this object there.
    virtual int subscribe(std::function<void()> listener) = 0;
    virtual void unsubscribe(int id) = 0;
};

}  // namespace tz::platform
