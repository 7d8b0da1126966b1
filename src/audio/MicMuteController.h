#pragma once

#include "platform/AudioCapture.h"

#include <optional>

namespace tz {

// Mutes and unmutes the default microphone at the sound server, so every app
// that records from it hears silence while a room holds the floor for someone
// else. A mute it applied is noted in the settings until it is undone, so that
// a microphone left muted by a crash is given back at the next launch.
class MicMuteController final {
public:
    // The settings key of that note.
    static const char* const mutedMarkKey;

    explicit MicMuteController(platform::AudioSystem& audio);

    // Applies `muted` unless it is what was last applied. Without a default
    // input nothing changes.
    void setMuted(bool muted);
    std::optional<bool> lastAppliedMute() const { return lastAppliedMute_; }
    // Forgets what was applied (after leaving a room).
    void reset() { lastAppliedMute_.reset(); }

    // At launch: unmutes the microphone when an earlier run of the app left it muted.
    void restoreAfterUncleanExit();

private:
    platform::AudioSystem& audio_;
    std::optional<bool> lastAppliedMute_;
};

}  // namespace tz
