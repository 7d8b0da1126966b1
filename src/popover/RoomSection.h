#pragma once

#include "popover/RoomPresenter.h"
#include "popover/notes/ElidedLabel.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tz {
class AuthManager;
}
namespace tz::app {
class AppState;
}

namespace tz::popover {

class Disclosure;
class Dot;
class MicLevelMeter;

// The room card: a header that expands and collapses it, the join form while
// no connection runs, else the room (its code, the floor, the user's own
// microphone, the participants and the claim button).
class RoomSection final : public QWidget {
    Q_OBJECT
public:
    RoomSection(app::AppState& state, AuthManager* auth, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void refresh();
    const RoomPresenter& presented() const { return presented_; }

    // The parts, for tests.
    QAbstractButton* header() const { return header_; }
    QLabel* headerStatus() const { return headerText_; }
    Disclosure* disclosure() const { return disclosure_; }
    QLabel* chevron() const { return chevron_; }
    QWidget* form() const { return form_; }
    // The form or the room as the card opens and closes (faded, cut off at its growing edge).
    QWidget* body() const { return bodyBox_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* codeField() const { return code_; }
    QLabel* formError() const { return formError_; }
    QPushButton* topUpButton() const { return topUp_; }
    QPushButton* connectButton() const { return connect_; }
    QLabel* caption() const { return caption_; }
    QWidget* connectedView() const { return room_; }
    QLabel* roomTitle() const { return roomTitle_; }
    QPushButton* disconnectButton() const { return disconnect_; }
    ElidedLabel* cardTitle() const { return cardTitle_; }
    QLabel* cardSubtitle() const { return cardSubtitle_; }
    QLabel* micState() const { return micState_; }
    QWidget* participantList() const { return rows_; }
    QPushButton* claimButton() const { return claim_; }
    QLabel* roomError() const { return roomError_; }

signals:
    void expandedChanged(bool expanded);

private:
    void rebuildRows();
    void paintChevron();

    app::AppState& state_;
    AuthManager* auth_;
    bool expanded_ = false;
    RoomPresenter presented_;

    QAbstractButton* header_;
    Dot* headerDot_;
    QLabel* headerText_;
    QLabel* chevron_;
    QWidget* body_;
    QWidget* bodyBox_ = nullptr;
    Disclosure* disclosure_;
    QWidget* form_;
    QLineEdit* name_;
    QLineEdit* code_;
    QLabel* formError_;
    QPushButton* topUp_;
    QPushButton* connect_;
    QLabel* caption_;
    QWidget* room_;
    QLabel* roomTitle_;
    QPushButton* disconnect_;
    QWidget* card_;
    ElidedLabel* cardTitle_;
    QLabel* cardSubtitle_;
    QLabel* micState_;
    MicLevelMeter* meter_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QPushButton* claim_;
    QLabel* roomError_;
    QList<RoomPresenter::Row> shownRows_;
};

}  // namespace tz::popover
