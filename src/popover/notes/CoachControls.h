#pragma once

#include "popover/notes/CoachRowPresenter.h"

#include <QPushButton>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;

namespace tz::app {
class AppState;
}
namespace tz::coach {
class CallCoachManager;
}

namespace tz::popover {

// What the coach publishes, as the two views read it.
CoachSnapshot coachSnapshot(const coach::CallCoachManager& coach);

class MiniSpinner;

// The lightbulb button of the recording controls. It shows what it is given
// with setSnapshot() and asks the coach through onPress, handing over the
// window that was active at the press (none when no window was).
class CoachButton final : public QPushButton {
public:
    explicit CoachButton(QWidget* parent = nullptr);
    // Follows the coach, and the recording's pause, and presses the coach.
    CoachButton(coach::CallCoachManager& coach, app::AppState& state, QWidget* parent = nullptr);
    void setSnapshot(const CoachSnapshot& coach, bool recordingPaused = false);
    const CoachButtonView& view() const { return view_; }

    std::function<void(QWidget* returnTo)> onPress;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();

    CoachButtonView view_;
    MiniSpinner* spinner_;
};

// The coach's one status line: preparing, done with "Open chat", or failed
// with "Try again"; it takes no space while the coach is idle.
class CoachStatusRow final : public QWidget {
public:
    explicit CoachStatusRow(QWidget* parent = nullptr);
    // Follows the coach; "Try again" presses it, "Open chat" opens its note's chat.
    explicit CoachStatusRow(coach::CallCoachManager& coach, QWidget* parent = nullptr);
    void setSnapshot(const CoachSnapshot& coach);
    const CoachRowView& view() const { return view_; }

    std::function<void(QWidget* returnTo)> onRetry;
    std::function<void(QWidget* returnTo)> onOpenChat;

    // The parts, for tests.
    QLabel* textLabel() const { return text_; }
    QPushButton* openChatButton() const { return openChat_; }
    QPushButton* retryButton() const { return retry_; }
    MiniSpinner* spinner() const { return spinner_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void apply();

    CoachRowView view_;
    MiniSpinner* spinner_;
    QLabel* icon_;
    QLabel* text_;
    QPushButton* openChat_;
    QPushButton* retry_;
    QWidget* retryLine_;
    QHBoxLayout* line_ = nullptr;
};

// A small bordered button of the tray window (mini control size).
void makeMiniButton(QPushButton* button);

}  // namespace tz::popover
