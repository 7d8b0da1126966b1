#pragma once

#include "core/Clock.h"
#include "popover/MeetingNotesPresenter.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tz::app {
class AppState;
}

namespace tz::popover {

class BusySpinner;
class Dot;
class RecordingLevelMeter;

// The meeting notes card: start and upload while idle, the clock, controls and
// meter while recording, a spinner while busy, then the progress row, the
// failed-job cards and the recent-notes tray. Updated in place from a
// snapshot; every control calls one operation of the state object.
class MeetingNotesSection final : public QWidget {
    Q_OBJECT
public:
    MeetingNotesSection(app::AppState& state, Clock& clock, QWidget* parent = nullptr);

    void apply(const PopoverSnapshot& snapshot);
    const MeetingNotesPresenter& presented() const { return presented_; }

    // Set by the window: the discard button asks for its confirmation dialog.
    std::function<void()> onDiscardRequested;

    // Places for the widgets of the coach and of the note list, in layout order:
    // the coach button after the screenshot button, the coach status row after
    // the screenshot note, the failed-job cards after the progress row, the
    // recent-notes tray last.
    QVBoxLayout* coachButtonSlot() const { return coachButtonSlot_; }
    QVBoxLayout* coachStatusSlot() const { return coachStatusSlot_; }
    QVBoxLayout* jobCardsSlot() const { return jobCardsSlot_; }
    QVBoxLayout* recentNotesSlot() const { return recentNotesSlot_; }

    // The parts, for tests.
    QPushButton* startButton() const { return start_; }
    QAbstractButton* uploadButton() const { return upload_; }
    QAbstractButton* screenshotButton() const { return screenshot_; }
    QAbstractButton* discardButton() const { return discard_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* clockLabel() const { return clock_; }
    QLabel* stateWordLabel() const { return stateWord_; }
    QLabel* costCaption() const { return cost_; }
    QLabel* busyLabel() const { return busyText_; }
    QLabel* progressLabel() const { return progressText_; }
    QLabel* warningLabel() const { return warning_; }
    QLabel* problemLabel() const { return problem_; }
    QPushButton* warningButton() const { return warningButton_; }
    QWidget* pausedLabel() const { return pausedRow_; }
    RecordingLevelMeter* meter() const { return meter_; }
    QCheckBox* syncToggle() const { return sync_; }
    QCheckBox* privateToggle() const { return private_; }
    QPushButton* projectMenuButton() const { return project_; }
    Dot* dot() const { return dot_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The stop button in the buttons row, or on its own line below it when the
    // row cannot show every label whole (paused, with "Resume" and the coach).
    void placeStopButton();
    QWidget* buildIdle();
    QWidget* buildBusy();
    QWidget* buildRecording();
    void updateClock();
    void armClock();
    void refreshProjectMenu();

    app::AppState& state_;
    Clock& clockSource_;
    PopoverSnapshot snapshot_;
    MeetingNotesPresenter presented_;
    TimerHandle clockTimer_;
    QDateTime clockStartedFor_;
    bool projectsLoading_ = false;

    QStackedWidget* content_;
    QWidget* idle_;
    QWidget* busy_;
    QWidget* recording_;
    QPushButton* start_;
    QAbstractButton* upload_;
    QHBoxLayout* buttonsRow_ = nullptr;
    QHBoxLayout* stopRow_ = nullptr;
    QLabel* cost_;
    QWidget* preparingRow_;
    QLabel* preparingText_;
    QLabel* busyText_;
    Dot* dot_;
    QLabel* clock_;
    QLabel* stateWord_;
    QAbstractButton* screenshot_;
    QAbstractButton* discard_;
    QPushButton* pause_;
    QPushButton* stop_;
    QWidget* pausedRow_;
    RecordingLevelMeter* meter_;
    QLabel* warning_;
    QLabel* problem_;
    QPushButton* warningButton_;
    QWidget* noteRow_;
    QLabel* note_;
    QWidget* syncBox_;
    QCheckBox* sync_;
    QCheckBox* private_;
    QPushButton* project_;
    QWidget* progressRow_;
    QLabel* progressText_;
    QWidget* coachButtonBox_;
    QWidget* coachStatusBox_;
    QVBoxLayout* coachButtonSlot_;
    QVBoxLayout* coachStatusSlot_;
    QVBoxLayout* jobCardsSlot_;
    QVBoxLayout* recentNotesSlot_;
    QWidget* jobCards_;
    QWidget* recentNotes_;
};

}  // namespace tz::popover
