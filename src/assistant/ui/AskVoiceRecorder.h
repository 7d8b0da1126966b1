#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tz {

// The recorder of one short voice message, as the composer and the dictation
// button use it. `changed` follows every change of the three published values.
class AskVoiceRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isRecording() const = 0;
    virtual int elapsedSec() const = 0;  // whole seconds since the start
    virtual double level() const = 0;    // input level 0…1

    // Stops an earlier recording, then records the microphone into a new file.
    // Throws an exception whose what() is the sentence to show.
    virtual void start() = 0;
    // Stops the running recording and returns its file, which stays on disk; nothing when none runs.
    virtual std::optional<QString> stop() = 0;
    // Stops the running recording and deletes its file.
    virtual void discard() = 0;

    // Called once when a recording reaches its time limit.
    std::function<void()> onAutoStop;

signals:
    void changed();
};

}  // namespace tz
