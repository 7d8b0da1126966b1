#pragma once

#include "platform/Clock.h"
#include "writing/views/WritingActivityPresentation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScreen;

namespace tz {
class ActivityIndicator;
}

namespace tz::writing {

class ThemedLabel;
class WritingModeBadge;
class WritingViewModel;

// The progress panel: a small borderless window near the top-right corner
// that tells what the writing assistant does. It floats above other windows
// and never takes the keyboard, so typing goes on in the other application.
// Its top strip (but the close button's corner) and its drag handle move it.
class WritingActivityPanel final : public QWidget {
public:
    WritingActivityPanel(WritingViewModel& model, Clock& clock);

    void refresh();
    WritingActivityPresentation presentation() const;

    // Hide, "Open draft"/"Open details"; set by the controller.
    std::function<void()> onClose;
    std::function<void()> onOpen;
    // The user moved the panel.
    std::function<void()> onMoved;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshElapsed();

    WritingViewModel& model_;
    Clock& clock_;
    ActivityIndicator* spinner_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    ThemedLabel* title_ = nullptr;
    ThemedLabel* detail_ = nullptr;
    QPushButton* close_ = nullptr;
    QWidget* busyRow_ = nullptr;
    ThemedLabel* elapsed_ = nullptr;
    QWidget* openRow_ = nullptr;
    QPushButton* open_ = nullptr;
    TimerHandle elapsedTimer_;
};

// Creates, places, shows and hides the progress panel; the writing window's
// controller owns it.
class WritingActivityPanelController final {
public:
    // The settings key of the panel's saved frame.
    static inline const QString kFrameKey = QStringLiteral("TaviWritingProgress");

    WritingActivityPanelController(WritingViewModel& model, Clock& clock = Clock::system());
    ~WritingActivityPanelController();
    WritingActivityPanelController(const WritingActivityPanelController&) = delete;
    WritingActivityPanelController& operator=(const WritingActivityPanelController&) = delete;

    // Cancels a pending hide, creates the panel on first use, places it on
    // `screen` (else the primary screen) and shows it without activating.
    void show(QScreen* screen = nullptr);
    // Hides the panel 4 s from now, replacing a pending hide.
    void dismissAfterCompletion();
    // Cancels a pending hide and hides the panel; a run goes on.
    void hide();

    WritingActivityPanel* panel() const { return panel_.data(); }
    bool hideIsPending() const { return completion_.isActive(); }

    std::function<void()> onClose;
    std::function<void()> onOpen;

    static std::optional<QRect> savedFrame();
    static void saveFrame(const QRect& frame);

private:
    WritingViewModel& model_;
    Clock& clock_;
    QPointer<WritingActivityPanel> panel_;
    TimerHandle completion_;
    bool hasPlacedPanel_ = false;
};

}  // namespace tz::writing
