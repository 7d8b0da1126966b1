#pragma once

#include "meetings/MeetingCostCounter.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tz::meetings {

// The cost counter's block in the tray window: a header with the title, the
// status dot and the live total that folds the body open, and a body with the
// set-up of the next count or the controls of the running one.
class MeetingCostSection final : public QWidget {
    Q_OBJECT
public:
    explicit MeetingCostSection(MeetingCostCounter& counter, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // The parts, for tests.
    QLabel* totalLabel() const { return total_; }
    QWidget* runningControls() const { return running_; }
    QWidget* setUp() const { return setUp_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* panelButton() const { return panelToggle_; }
    QPushButton* endButton() const { return end_; }
    QPushButton* startButton() const { return start_; }
    // The currency symbol drawn before the Start button's title.
    QString startButtonSymbol() const { return startSymbol_; }
    QPushButton* clearButton() const { return clear_; }
    QSpinBox* peopleField() const { return people_; }
    QLineEdit* salaryField() const { return salary_; }
    QComboBox* currencyMenu() const { return currency_; }
    QCheckBox* startsWithRecordingBox() const { return startsWithRecording_; }
    QLabel* hourlyLine() const { return hourly_; }
    QLabel* lastMeetingLine() const { return lastMeeting_; }
    QWidget* statusDot() const { return dot_; }
    bool totalTimelineRunning() const { return timeline_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshTotal();
    void commitSalary();

    MeetingCostCounter& counter_;
    bool expanded_ = false;
    QTimer timeline_;

    QWidget* header_;
    QWidget* dot_;
    QLabel* total_;
    QLabel* chevron_;
    QWidget* running_;
    QPushButton* pause_;
    QPushButton* panelToggle_;
    QPushButton* end_;
    QWidget* setUp_;
    QSpinBox* people_;
    QLineEdit* salary_;
    QComboBox* currency_;
    QLabel* hourly_;
    QCheckBox* startsWithRecording_;
    QPushButton* start_;
    QString startSymbol_;
    QColor startSymbolColor_;
    QWidget* lastMeetingRow_;
    QLabel* lastMeeting_;
    QPushButton* clear_;
};

}  // namespace tz::meetings
