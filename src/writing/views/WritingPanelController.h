#pragma once

#include "platform/Clock.h"
#include "writing/WritingPresenting.h"
#include "writing/views/WritingActivityPanel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace tz::writing {

class WritingPanelView;
class WritingViewModel;

// The writing window: a regular window that floats above other windows on
// every workspace and takes the keyboard for the instructions. Closing it or
// pressing Escape while a run is busy only hides it and the progress panel;
// otherwise it ends the session. On the page of a session's outcome (a
// failure, with or without a draft to copy) it takes its content's height, up
// to the screen's; the compose and history pages get the size the window had
// before back.
class WritingPanel final : public QWidget {
public:
    explicit WritingPanel(WritingViewModel& model);
    WritingPanelView* view() const { return view_; }

    // Sizes the window for the page the state shows, keeping it on its screen.
    void fitPage();

    // Close and Escape.
    std::function<void()> onDismiss;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool showsResult() const;

    WritingViewModel& model_;
    WritingPanelView* view_;
    // The size of the other pages while an outcome's page is fitted.
    std::optional<QSize> pageSize_;
};

// What the session manager asks of its windows: the writing window and the
// progress panel it owns. Main thread only.
class WritingPanelController final : public WritingPresenting {
public:
    explicit WritingPanelController(WritingViewModel& model, Clock& clock = Clock::system());
    ~WritingPanelController() override;
    WritingPanelController(const WritingPanelController&) = delete;
    WritingPanelController& operator=(const WritingPanelController&) = delete;

    // Opens the writing window (created centred, 620 × 600, on first use;
    // afterwards where the user left it), titled by the phase; while composing
    // the instructions take the keyboard on the next turn.
    void show();
    void hideWindow() override;
    void showActivity(QScreen* screen = nullptr);
    void hideActivity() override;
    void dismissActivityAfterCompletion() override;

    // The manager's presenter: the windows observe the view model, not the manager.
    void show(WritingSessionManager&) override { show(); }
    void showActivity(WritingSessionManager&, QScreen* screen) override { showActivity(screen); }

    // "Open draft", "Open details" and "Open writing result": the progress
    // panel hides; a busy session shows it again on `screen`, any other opens
    // the writing window.
    void openResult(QScreen* screen = nullptr);

    // The screen of the captured field, for the progress panel's open action.
    std::function<QScreen*()> destinationScreen;

    WritingPanel* window() const { return panel_.data(); }
    WritingActivityPanelController& activity() { return activity_; }

private:
    void dismiss();

    WritingViewModel& model_;
    QPointer<WritingPanel> panel_;
    WritingActivityPanelController activity_;
};

}  // namespace tz::writing
