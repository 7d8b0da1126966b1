/*
 * Keeps the meter state that the user interface binds to and emits change signals only when a
 * value really moves.
 */
#include "audio/AudioLevelModel.h"

#include <cmath>

namespace tz {

AudioLevelModel::AudioLevelModel(QObject* parent) : QObject(parent) {}

void AudioLevelModel::setInputDeviceName(std::optional<QString> name) {
    if (name == inputDeviceName_) return;
    inputDeviceName_ = std::move(name);
    emit inputDeviceNameChanged();
}

void AudioLevelModel::setMetering(bool on) {
    if (metering_ == on) return;
    metering_ = on;
    emit meteringChanged(on);
    if (!on && level_ != 0.0) {
        level_ = 0.0;
        emit levelChanged(level_);
    }
}

void AudioLevelModel::report(double level) {
    if (std::isnan(level)) return;
    // The move is measured from the last published level, so slow drift adds up: from 0.500, a
    // report of 0.503 is dropped but 0.506 goes out.
    const bool visibleMove = std::abs(level - level_) >= 0.005;
    const bool dropToZero = level == 0.0 && level_ != 0.0;
    if (!visibleMove && !dropToZero) return;
    level_ = level;
    emit levelChanged(level_);
}

}  // namespace tz
