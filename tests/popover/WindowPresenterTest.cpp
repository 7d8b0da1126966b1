// The tray window's frame: the cards per sign-in, the header's room status and
// the footer's update button.
#include "popover/WindowPresenter.h"

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::popover;
using Card = WindowPresenter::Card;

TEST(WindowPresenter, CardsPerSignIn) {
    PopoverSnapshot s;
    WindowPresenter w = WindowPresenter::make(s);
    EXPECT_TRUE(w.signedOutCard);
    EXPECT_TRUE(w.cards.isEmpty()) << "signed out: header, sign-in card, footer";
    EXPECT_FALSE(w.authMessage);
    s.authMessage = "The sign-in link has expired.";
    EXPECT_EQ(WindowPresenter::make(s).authMessage, s.authMessage);

    // Order counts here, because QList equality compares position by position. Writing is absent
    // since writingAvailable is still false, and both providers must give the same five cards.
    const QList<Card> withoutWriting{Card::Account, Card::Ask, Card::MeetingNotes, Card::MeetingCost, Card::Room};
    for (AuthProvider provider : {AuthProvider::ZorvikTeam, AuthProvider::ZorvikApp}) {
        // The expired-link text set above is still in s.authMessage, so the empty authMessage
        // checked below comes from the signed-in user and not from a blank snapshot.
        s.user = AuthUser{"u", "a@x.example", "A", provider};
        w = WindowPresenter::make(s);
        EXPECT_FALSE(w.signedOutCard);
        EXPECT_FALSE(w.authMessage) << "the sign-in failure belongs to the signed-out card";
        EXPECT_EQ(w.cards, withoutWriting);
    }
    s.writingAvailable = true;
    // Writing goes in third, between Ask and MeetingNotes, and the other cards keep their order.
    EXPECT_EQ(WindowPresenter::make(s).cards,
              (QList<Card>{Card::Account, Card::Ask, Card::Writing, Card::MeetingNotes, Card::MeetingCost, Card::Room}));
}

TEST(WindowPresenter, RoomStatusAndUpdateButton) {
    PopoverSnapshot s;
    // The room status is optional: a snapshot without one gives the header nothing to show, not a
    // default text.
    EXPECT_FALSE(WindowPresenter::make(s).roomStatus);
    s.roomStatus = app::ConnectionStatus::Connecting;
    EXPECT_EQ(WindowPresenter::make(s).roomStatus, (WindowPresenter::RoomStatus{ColorToken::Orange, "Connecting…"}));
    s.roomStatus = app::ConnectionStatus::Connected;
    EXPECT_EQ(WindowPresenter::make(s).roomStatus, (WindowPresenter::RoomStatus{ColorToken::Green, "Connected"}));
    EXPECT_FALSE(WindowPresenter::make(s).updateButton);
    s.hasUpdater = true;
    EXPECT_TRUE(WindowPresenter::make(s).updateButton);
}
