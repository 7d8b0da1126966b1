#pragma once

#include "app/MenuBarIcon.h"
#include "app/RecordingState.h"

#include <QString>

#include <optional>

namespace tz::app {

// What the tray item's picture is derived from. Plain data, filled from the
// central state, the room, the transcription jobs, the writing assistant and
// the account.
struct MenuBarInputs {
    RecordingState recording;
    bool timelinePaused = false;  // the running recording is paused
    bool hideRecordingIndicator = false;
    ConnectionStatus status = ConnectionStatus::Disconnected;
    bool youAreLive = false;            // this participant is the room's active speaker
    bool roomHasActiveSpeaker = false;  // the room names an active speaker
    bool anyJobTranscribing = false;
    // The account's unread-count badge, when the account summary has one.
    std::optional<MenuBarIcon::Badge> accountBadge;
    bool writingBusy = false;
};

// The tray item's label: its picture (or a fallback icon name), tool tip and accessible name.
struct MenuBarLabel {
    MenuBarIcon::Badge badge;
    const QImage* image = nullptr;  // null: show `symbol`
    QString symbol;
    QString helpText;
    QString accessibilityLabel;  // empty when the fallback symbol shows
};

namespace MenuBarState {

// The fallback symbol's name: recording first, then the room.
QString symbol(const MenuBarInputs& in);
// The room and recording badge: the room first, then the recording; never an account badge.
MenuBarIcon::Badge badge(const MenuBarInputs& in);
// A recording in any phase, or a running transcription job.
bool hasActiveTranscription(const MenuBarInputs& in);
// The badge shown: the room and recording badge, else the account badge while
// nothing is being recorded or transcribed.
MenuBarIcon::Badge labelBadge(const MenuBarInputs& in);
MenuBarLabel label(const MenuBarInputs& in);

}  // namespace MenuBarState
}  // namespace tz::app
