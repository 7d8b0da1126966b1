#pragma once

#include "popover/PopoverColors.h"
#include "popover/PopoverSnapshot.h"

#include <QList>
#include <QString>

namespace tz::popover {

// The frame of the tray window: the header's room status, the cards between
// header and footer, the footer's update button and the signed-out card.
struct WindowPresenter {
    enum class Card { Account, Ask, Writing, MeetingNotes, MeetingCost, Room };

    struct RoomStatus {
        ColorToken dot = ColorToken::Orange;
        QString text;
        bool operator==(const RoomStatus&) const = default;
    };

    std::optional<RoomStatus> roomStatus;  // absent while no room connection runs
    bool signedOutCard = false;
    QList<Card> cards;  // signed in: the cards in their order
    std::optional<QString> authMessage;  // signed out: the sign-in failure in red
    bool updateButton = false;

    static WindowPresenter make(const PopoverSnapshot& s);

    // Fixed texts of the window.
    static constexpr const char* kTitle = "Tavi Zorvik";
    static constexpr const char* kSubtitle = "Your Zorvik companion";
    static constexpr const char* kSignedOutTitle = "Sign in to get started";
    static constexpr const char* kSignedOutBody =
        "Tavi takes transcribed meeting notes and coordinates mics in hybrid meetings. Transcription costs 5 credits "
        "(Zorvik Team) or 5 gold (Zorvik) per minute; mic coordination is 1 per minute.";
    static constexpr const char* kSignInTeam = "Sign in via Zorvik Team";
    static constexpr const char* kSignInApp = "Sign in via Zorvik";
    static constexpr const char* kSignedOutFootnote =
        "Your browser opens to sign in, then hands the session back to this app.";
    static constexpr const char* kDiscardTitle = "Discard this recording?";
    static constexpr const char* kDiscardMessage =
        "The captured audio and screenshots will be permanently deleted. No notes will be created.";
    static constexpr const char* kDiscardConfirm = "Discard Recording";
    static constexpr const char* kDiscardCancel = "Keep Recording";
};

}  // namespace tz::popover
