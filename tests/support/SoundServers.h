#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tz::test {

// Whether the sound server the tests use (the one of this XDG_RUNTIME_DIR) is
// PipeWire's PulseAudio layer.
bool soundServerIsPipeWire();

// The processes of the sound server the tests use: this XDG_RUNTIME_DIR's
// pulseaudio, or its pipewire, wireplumber and pipewire-pulse.
std::vector<qint64> soundServerProcesses();

// Stops the processes `pids` (SIGSTOP), and this test process too when
// `withSelf`, for `seconds`, then lets them all go on together (SIGCONT), as a
// closed lid or a hung desktop does. Returns once they run again.
void stopProcessesFor(const std::vector<qint64>& pids, bool withSelf, double seconds);

// Stops the desktop as a closed lid does: the players `players`, the sound
// server's processes `servers` and this test process stand still for
// `seconds`. A null sink that runs again renders the time it stood still at
// once, and drains a player that already runs faster than real time then; so
// the players go on only once each sink of `sinks` plays in real time again (a
// half second of silence played into it lasts that long). Returns when the
// players were stopped and when they went on, on the steady clock; nullopt if
// the stop could not be made.
struct DesktopStop {
    std::chrono::steady_clock::time_point stopped;
    std::chrono::steady_clock::time_point playersResumed;
};
std::optional<DesktopStop> stopDesktopFor(const std::vector<qint64>& servers, const std::vector<qint64>& players,
                                          const QStringList& sinks, double seconds);

// A sound server of a test's own, in a runtime folder of its own, that the test
// kills and starts again: PulseAudio, or PipeWire with WirePlumber and
// pipewire-pulse (and a session bus of its own for WirePlumber). It has a null
// sink "ownsink" and the microphone "ownmic" recording what that sink plays;
// clients reach it at server().
class OwnSoundServer {
public:
    enum class Kind { PulseAudio, PipeWire };
    OwnSoundServer(Kind kind, const QString& dir);
    ~OwnSoundServer();
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    // Whether the programs of that kind are installed.
    static bool available(Kind kind);

    QString server() const;
    // Starts the server and makes its devices; true once they are usable.
    bool start();
    // Kills the server's processes (SIGKILL), as a crash does.
    void kill();
    // Removes the microphone device, or makes it again (true once it is listed).
    bool removeMicrophone();
    bool addMicrophone();

    bool pactlCall(const QStringList& args, QByteArray* output = nullptr) const;

private:
    QProcess* launch(const QString& program, const QStringList& args);

    Kind kind_;
    QString dir_;
    QString busAddress_;
    std::unique_ptr<QProcess> bus_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace tz::test
