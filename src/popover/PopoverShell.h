#pragma once

#include "app/SettingsSection.h"
#include "popover/PopoverSnapshot.h"
#include "popover/WindowPresenter.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace tz {
class Clock;
}
namespace tz::app {
class AppState;
}
namespace tz::meetings {
class MeetingCostSection;
}

namespace tz::coach {
class CallCoachManager;
}
namespace tz {
class CaptureAskManager;
}
namespace tz::platform {
class Desktop;
}

namespace tz::popover {

class AccountSection;
class AskSection;
class CardScroll;
class DiscardDialog;
class Dot;
class MeetingNotesSection;
class RoomSection;

// The tray window's view: the header, the signed-out card or the signed-in
// cards, and the footer, 360 px wide at its natural height; each opening runs
// the window's refreshes. In settings-only mode, the settings page with its
// tabs (the content of the settings window).
class PopoverShell final : public QWidget {
    Q_OBJECT
public:
    PopoverShell(app::AppState& state, bool settingsOnly, app::SettingsSection tab = app::SettingsSection::General,
                 QWidget* parent = nullptr, Clock* clock = nullptr);
    ~PopoverShell() override;

    static constexpr int kWidth = 360;

    // Asked for by the footer's Quit button.
    std::function<void()> onQuit;
    // Refreshes the assistant conversation on each opening of the window.
    std::function<void()> refreshConversation;

    // Places the coach's button and status row, the failed-job cards and the
    // recent-notes tray in the meeting notes card (tray window only).
    void attachCoachAndNotes(coach::CallCoachManager& coach, platform::Desktop& desktop);

    // Places the Ask section (capture-and-ask, the composer, the delivery line
    // and the last comment) as the second card (tray window only).
    void attachAsk(CaptureAskManager& manager);
    // The writing card's place, between the Ask and the meeting notes cards: a
    // tinted card that shows exactly while `section` is shown. Null empties it.
    void setWritingSection(QWidget* section);
    QWidget* writingCard() const { return writingCard_; }

    // Runs the window's opening refreshes: called by the tray item each time it
    // opens the window (not when the window reappears after a screenshot).
    void windowOpened();
    // Closes the tray window (the Ask section's capture and opening the Ask panel).
    std::function<void()> dismiss;

    // Whether the recent-notes tray is open; closed on each opening of the window.
    bool recentNotesExpanded() const { return recentNotesExpanded_; }
    void setRecentNotesExpanded(bool expanded);

    // Reads the state again and updates every row in place.
    void refresh();
    // Shows a snapshot as it is (for the look of states the state object cannot be put in).
    void apply(const PopoverSnapshot& snapshot);
    const WindowPresenter& presented() const { return presented_; }

    // The parts, for tests; null in settings-only mode.
    MeetingNotesSection* meetingNotes() const { return meetingNotes_; }
    AccountSection* account() const { return account_; }
    AskSection* ask() const { return ask_; }
    RoomSection* room() const { return room_; }
    meetings::MeetingCostSection* meetingCost() const { return meetingCost_; }
    QWidget* signedOutCard() const { return signedOutCard_; }
    QWidget* signedInCards() const { return signedInCards_; }
    // The scroll area of the cards between the header and the footer.
    CardScroll* cards() const { return cards_; }
    QLabel* roomStatusLabel() const { return roomText_; }
    QLabel* authMessageLabel() const { return authMessage_; }
    QAbstractButton* settingsButton() const { return gear_; }
    QAbstractButton* updateButton() const { return update_; }
    QPushButton* quitButton() const { return quit_; }
    QPushButton* signInTeamButton() const { return signInTeam_; }
    QPushButton* signInAppButton() const { return signInApp_; }
    DiscardDialog* discardDialog() const { return discard_; }
    QTabWidget* settingsTabs() const { return tabs_; }
    // How many times the window's opening refreshes ran.
    int openings() const { return openings_; }

signals:
    void recentNotesExpandedChanged(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildTrayPage();
    QWidget* buildSettingsPage(app::SettingsSection tab);
    QWidget* buildSignedOutCard(QWidget* parent);
    void connectSources();
    void runOpening();

    app::AppState& state_;
    Clock& clock_;
    bool settingsOnly_;
    bool recentNotesExpanded_ = false;
    int openings_ = 0;
    WindowPresenter presented_;

    QWidget* page_ = nullptr;
    Dot* roomDot_ = nullptr;
    QLabel* roomText_ = nullptr;
    QAbstractButton* gear_ = nullptr;
    CardScroll* cards_ = nullptr;
    QWidget* signedOutCard_ = nullptr;
    QLabel* authMessage_ = nullptr;
    QPushButton* signInTeam_ = nullptr;
    QPushButton* signInApp_ = nullptr;
    QWidget* signedInCards_ = nullptr;
    AccountSection* account_ = nullptr;
    QWidget* askCard_ = nullptr;
    AskSection* ask_ = nullptr;
    QWidget* writingCard_ = nullptr;
    QPointer<QWidget> writing_;
    RoomSection* room_ = nullptr;
    MeetingNotesSection* meetingNotes_ = nullptr;
    meetings::MeetingCostSection* meetingCost_ = nullptr;
    QAbstractButton* update_ = nullptr;
    QPushButton* quit_ = nullptr;
    DiscardDialog* discard_ = nullptr;
    QTabWidget* tabs_ = nullptr;
};

}  // namespace tz::popover
