/*
 * Turns a snapshot into the values the window shows. Room status and update button are set before
 * the sign-in test, so they apply signed in or out; the cards are filled only after it.
 */
#include "popover/WindowPresenter.h"

namespace tz::popover {

WindowPresenter WindowPresenter::make(const PopoverSnapshot& s) {
    WindowPresenter w;
    switch (s.roomStatus) {
    case app::ConnectionStatus::Disconnected: break;
    case app::ConnectionStatus::Connecting: w.roomStatus = RoomStatus{ColorToken::Orange, QStringLiteral("Connecting…")}; break;
    case app::ConnectionStatus::Connected: w.roomStatus = RoomStatus{ColorToken::Green, QStringLiteral("Connected")}; break;
    }
    w.updateButton = s.hasUpdater;
    if (!s.signedIn()) {
        w.signedOutCard = true;
        w.authMessage = s.authMessage;
        return w;
    }
    w.cards << Card::Account << Card::Ask;
    // Without writing, MeetingNotes directly follows Ask, making five cards instead of six.
    if (s.writingAvailable) w.cards << Card::Writing;
    w.cards << Card::MeetingNotes << Card::MeetingCost << Card::Room;
    return w;
}

}  // namespace tz::popover
