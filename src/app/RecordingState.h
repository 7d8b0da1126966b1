/*
 * A small value type for the recording's phase, built through factories that fill the two extra
 * fields only for Recording, plus the phases of the room connection.
 */
#pragma once

#include <QDateTime>
#include <QMetaType>

namespace tz::app {

// Where the meeting recording stands.
struct RecordingState {
    enum class Kind { Idle, Starting, Recording, PreparingImport, Finishing };

    Kind kind = Kind::Idle;
    QDateTime started;         // Recording only
    bool systemAudio = false;  // Recording only: the system's output is captured as well

    static RecordingState idle() { return {}; }
    static RecordingState starting() { return {Kind::Starting, {}, false}; }
    static RecordingState recording(QDateTime started, bool systemAudio) {
        return {Kind::Recording, std::move(started), systemAudio};
    }
    static RecordingState preparingImport() { return {Kind::PreparingImport, {}, false}; }
    static RecordingState finishing() { return {Kind::Finishing, {}, false}; }

    bool isRecording() const { return kind == Kind::Recording; }
    bool isIdle() const { return kind == Kind::Idle; }

    // The extra fields count only while recording: two Idle values are equal whatever they hold,
    // but two recordings with different starts are not.
    friend bool operator==(const RecordingState& a, const RecordingState& b) {
        if (a.kind != b.kind) return false;
        return a.kind != Kind::Recording || (a.started == b.started && a.systemAudio == b.systemAudio);
    }
};

// The room connection.
enum class ConnectionStatus { Disconnected, Connecting, Connected };

}  // namespace tz::app

// Lets both types travel in QVariant. The macro specialises a Qt template, so it must stay outside
// the namespace.
Q_DECLARE_METATYPE(tz::app::RecordingState)
Q_DECLARE_METATYPE(tz::app::ConnectionStatus)
