#pragma once

#include "platform/AudioCapture.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace tz {

// Mutes and unmutes the default microphone at the sound server, so every app
// that records from it hears silence while a room holds the floor for someone
// else. It remembers every input it muted by the server's name and gives back
// exactly those, even after the default input changed; while it holds a mute,
// an input that becomes the default is muted too. The inputs it holds are
// noted in the settings (on disk before the device is muted), so that a
// microphone left muted by a crash is given back at the next launch.
// Main thread only.
class MicMuteController final : public QObject {
    Q_OBJECT
public:
    // The settings key of that note: the muted inputs' names (an earlier
    // version stored `true` for "the default input").
    static const char* const mutedMarkKey;

    explicit MicMuteController(platform::AudioSystem& audio, QObject* parent = nullptr);
    ~MicMuteController() override;

    // Applies `muted` unless it is what was last applied. A mute needs a
    // default input (without one nothing changes) and holds it, also when it
    // was muted already; an unmute gives back the inputs this controller holds,
    // and the first value after nothing was applied opens the default input.
    void setMuted(bool muted);
    std::optional<bool> lastAppliedMute() const { return lastAppliedMute_; }
    // Forgets what was applied (after leaving a room). Inputs still held are
    // kept and given back by the next unmute.
    void reset() { lastAppliedMute_.reset(); }
    // The inputs muted here and not yet given back.
    const QStringList& heldInputs() const { return held_; }

    // At launch: unmutes the inputs an earlier run of the app left muted.
    void restoreAfterUncleanExit();

private:
    // False when there is no default input.
    bool muteDefaultInput();
    void giveBack();
    // Writes the held inputs to the settings; `now` writes the file before returning.
    void writeMark(bool now);
    void watchDefaultInput(bool on);

    platform::AudioSystem& audio_;
    std::optional<bool> lastAppliedMute_;
    QStringList held_;
    std::optional<int> subscription_;
};

}  // namespace tz
