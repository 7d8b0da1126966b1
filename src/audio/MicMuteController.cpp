#include "audio/MicMuteController.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

TZ_LOGGING_CATEGORY(lcMicMute, "mic-mute")

namespace tz {

const char* const MicMuteController::mutedMarkKey = "roomMutedMicrophone";

MicMuteController::MicMuteController(platform::AudioSystem& audio, QObject* parent) : QObject(parent), audio_(audio) {}

MicMuteController::~MicMuteController() {
    // Once unsubscribed no listener call runs; a change it posted dies with this object.
    watchDefaultInput(false);
}

void MicMuteController::setMuted(bool muted) {
    if (lastAppliedMute_ == muted) return;
    if (!muted) {
        const bool nothingApplied = !lastAppliedMute_.has_value();
        giveBack();
        // The first value after a join is applied as it is: the default input opens.
        if (nothingApplied && !audio_.setDefaultInputMuted(false))
            qCWarning(lcMicMute) << "the sound server refused to unmute the input";
        lastAppliedMute_ = false;
        return;
    }
    // Listening first: a default chosen while the mute is applied is not missed.
    watchDefaultInput(true);
    if (!muteDefaultInput()) {
        watchDefaultInput(false);
        return;
    }
    lastAppliedMute_ = true;
}

bool MicMuteController::muteDefaultInput() {
    const auto input = audio_.defaultInputState();
    if (!input || input->name.isEmpty()) {
        qCInfo(lcMicMute) << "no default input to mute";
        return false;
    }
    // An input found muted is held too: the room gives it back open when the floor returns.
    const QString name = input->name;
    if (!held_.contains(name)) {
        held_.append(name);
        // The note reaches the disk first: a crash after the mute must never leave it unnoted.
        writeMark(true);
    }
    if (audio_.setInputMuted(name, true)) return true;
    qCWarning(lcMicMute) << "the sound server refused to mute the input";
    held_.removeAll(name);
    writeMark(false);
    return true;
}

void MicMuteController::giveBack() {
    watchDefaultInput(false);
    if (held_.isEmpty()) return;
    QStringList kept;
    for (const QString& name : std::as_const(held_)) {
        if (audio_.setInputMuted(name, false)) continue;
        qCWarning(lcMicMute) << "the sound server refused to unmute an input";
        // Kept in the note, so the next unmute or the next launch tries again.
        kept.append(name);
    }
    held_ = kept;
    writeMark(false);
}

void MicMuteController::writeMark(bool now) {
    UserDefaults& store = UserDefaults::shared();
    const QString mark = QString::fromLatin1(mutedMarkKey);
    if (held_.isEmpty())
        store.remove(mark);
    else
        store.setStringArray(mark, held_);
    if (now) store.flush();
}

void MicMuteController::watchDefaultInput(bool on) {
    if (on == subscription_.has_value()) return;
    if (!on) {
        audio_.unsubscribe(*subscription_);
        subscription_.reset();
        return;
    }
    // Called on the sound server's thread: the check runs here, on the main thread.
    subscription_ = audio_.subscribe([this](platform::AudioDeviceEvent event) {
        if (event != platform::AudioDeviceEvent::DefaultInputChanged) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (lastAppliedMute_ == true) muteDefaultInput();
            },
            Qt::QueuedConnection);
    });
}

void MicMuteController::restoreAfterUncleanExit() {
    UserDefaults& store = UserDefaults::shared();
    const QString mark = QString::fromLatin1(mutedMarkKey);
    if (const auto names = store.stringArray(mark)) {
        qCInfo(lcMicMute) << "unmuting the microphone an earlier run left muted";
        held_ = *names;
        giveBack();
        return;
    }
    // A note of an earlier version names no input: it meant the default one.
    if (!store.typedBool(mark).value_or(false)) return;
    qCInfo(lcMicMute) << "unmuting the microphone an earlier run left muted";
    if (audio_.setDefaultInputMuted(false)) store.remove(mark);
}

}  // namespace tz
