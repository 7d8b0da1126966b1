#pragma once

#include "popover/AccountPresenter.h"

#include <QTimer>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace tz::app {
class AppState;
}

namespace tz::popover {

class BusySpinner;

// The first card of the signed-in window: who is signed in, the balance and
// sign-out; for the app edition the three account metrics, each opening its
// page of the service's web app, and the next calendar meeting.
class AccountSection final : public QWidget {
    Q_OBJECT
public:
    AccountSection(app::AppState& state, AuthManager& auth, QWidget* parent = nullptr);

    void refresh();
    const AccountPresenter& presented() const { return presented_; }

    // The parts, for tests.
    QLabel* nameLabel() const { return name_; }
    QLabel* emailLabel() const { return email_; }
    QWidget* balanceBadge() const { return balance_; }
    QLabel* balanceLabel() const { return balanceText_; }
    QAbstractButton* signOutButton() const { return signOut_; }
    QWidget* loadingRow() const { return loading_; }
    QWidget* metricStrip() const { return strip_; }
    QList<QAbstractButton*> metricTiles() const { return tiles_; }
    QAbstractButton* nextMeetingButton() const { return next_; }
    QLabel* nextMeetingTitle() const { return nextTitle_; }
    QLabel* nextMeetingTime() const { return nextTime_; }

private:
    void refreshStartTime();

    app::AppState& state_;
    AuthManager& auth_;
    AccountPresenter presented_;

    QLabel* name_;
    QLabel* email_;
    QWidget* balance_;
    QLabel* balanceText_;
    QAbstractButton* signOut_;
    QWidget* loading_;
    QWidget* strip_;
    QList<QAbstractButton*> tiles_;
    QAbstractButton* next_;
    QLabel* nextTitle_;
    QLabel* nextTime_;
    QTimer startClock_;  // the next meeting's live count, while it shows
};

}  // namespace tz::popover
