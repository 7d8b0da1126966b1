#include "audio/MicMuteController.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

TZ_LOGGING_CATEGORY(lcMicMute, "mic-mute")

namespace tz {

const char* const MicMuteController::mutedMarkKey = "roomMutedMicrophone";

MicMuteController::MicMuteController(platform::AudioSystem& audio) : audio_(audio) {}

void MicMuteController::setMuted(bool muted) {
    if (lastAppliedMute_ == muted) return;
    if (!audio_.defaultInputState()) {
        qCInfo(lcMicMute) << "no default input to" << (muted ? "mute" : "unmute");
        return;
    }
    const QString mark = QString::fromLatin1(mutedMarkKey);
    // The note goes first: a crash between the two steps must never leave a mute unnoted.
    if (muted) UserDefaults::shared().setBool(mark, true);
    const bool applied = audio_.setDefaultInputMuted(muted);
    if (!applied) qCWarning(lcMicMute) << "the sound server refused to change the input mute";
    // An unmute that did not take keeps the note, so the next launch tries again.
    if (!muted && applied) UserDefaults::shared().remove(mark);
    lastAppliedMute_ = muted;
}

void MicMuteController::restoreAfterUncleanExit() {
    const QString mark = QString::fromLatin1(mutedMarkKey);
    if (!UserDefaults::shared().typedBool(mark).value_or(false)) return;
    qCInfo(lcMicMute) << "unmuting the microphone an earlier run left muted";
    if (audio_.setDefaultInputMuted(false)) UserDefaults::shared().remove(mark);
}

}  // namespace tz
