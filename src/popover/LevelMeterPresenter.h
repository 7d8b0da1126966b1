#pragma once

#include "popover/PopoverColors.h"

#include <QString>

#include <array>
#include <optional>

namespace tz::popover {

// The segmented level meter: how many of its 20 segments are lit and in which
// colours, and the recording meter's icon and caption.
struct LevelMeterPresenter {
    static constexpr int kSegments = 20;

    // 0…20: the level capped at 1, times 20, halves rounded up; 0 for a
    // negative level or not a number.
    static int litSegments(double level);
    static ColorToken segmentColor(int index, int lit, bool muted);
    static std::array<ColorToken, kSegments> segments(double level, bool muted);

    // The recording meter's bar shows the louder source while the microphone is
    // metered; while it is not (its device or the sound server is away), the
    // microphone's own silence, not the meeting audio.
    static double recordingLevel(double mic, double system, bool micMetering = true) {
        return !micMetering || mic > system ? mic : system;
    }
    static QString recordingIcon(bool muted) { return muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("waveform"); }
    static ColorToken recordingIconColor(bool muted) { return muted ? ColorToken::Red : ColorToken::Secondary; }
    // Absent: the meter has no caption row.
    static std::optional<QString> recordingCaption(bool muted, const std::optional<QString>& inputDeviceName,
                                                   bool systemMetering);

    // The continuous bar's fill width in a bar `width` wide: at least a 3 px stub.
    static double levelBarFill(double level, double width);
};

}  // namespace tz::popover
