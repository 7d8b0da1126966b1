/*
 * Derives the tray label from a plain snapshot of inputs, with no state of its own. label() picks
 * the badge, asks for the matching picture, and falls back to a symbol name when there is none.
 * The order of the tests sets the priority, and it differs: symbol() puts the recording before the
 * room, badge() the room before the recording.
 */
#include "app/MenuBarState.h"

namespace tz::app::MenuBarState {

QString symbol(const MenuBarInputs& in) {
    if (in.recording.isRecording() && in.timelinePaused) return QStringLiteral("pause.circle.fill");
    if (in.recording.isRecording()) return QStringLiteral("record.circle.fill");
    if (in.status == ConnectionStatus::Connected && in.youAreLive) return QStringLiteral("mic.fill");
    if (in.status == ConnectionStatus::Connected && in.roomHasActiveSpeaker) return QStringLiteral("mic.slash.fill");
    return QStringLiteral("mic");
}

MenuBarIcon::Badge badge(const MenuBarInputs& in) {
    using MenuBarIcon::Badge;
    if (in.status == ConnectionStatus::Connected && in.youAreLive) return Badge::live();
    if (in.status == ConnectionStatus::Connected && in.roomHasActiveSpeaker) return Badge::muted();
    // Hiding the indicator affects this badge only; symbol() still shows the recording.
    if (in.recording.isRecording() && !in.hideRecordingIndicator)
        return in.timelinePaused ? Badge::paused() : Badge::recording();
    return Badge::none();
}

bool hasActiveTranscription(const MenuBarInputs& in) {
    return !in.recording.isIdle() || in.anyJobTranscribing;
}

MenuBarIcon::Badge labelBadge(const MenuBarInputs& in) {
    const auto roomAndRecording = badge(in);
    if (roomAndRecording.kind != MenuBarIcon::Badge::Kind::None) return roomAndRecording;
    // A recording with a hidden indicator yields no badge above, yet still counts as active here,
    // so the account's count does not appear during it.
    if (!hasActiveTranscription(in) && in.accountBadge) return *in.accountBadge;
    return MenuBarIcon::Badge::none();
}

MenuBarLabel label(const MenuBarInputs& in) {
    MenuBarLabel result;
    result.badge = labelBadge(in);
    result.image = MenuBarIcon::image(result.badge, in.writingBusy);
    result.helpText = in.writingBusy ? QStringLiteral("Tavi is writing…") : QStringLiteral("Tavi Zorvik");
    if (result.image) {
        result.accessibilityLabel = in.writingBusy ? QStringLiteral("Tavi is writing") : QStringLiteral("Tavi Zorvik");
    } else {
        result.symbol = in.writingBusy ? QStringLiteral("hourglass") : symbol(in);
    }
    return result;
}

}  // namespace tz::app::MenuBarState
