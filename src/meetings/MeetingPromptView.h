#pragma once

#include "meetings/MeetingPromptPanel.h"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QCheckBox;
class QToolButton;

namespace tz::meetings {

// The prompt card's window: avatar and texts, the countdown line, the note
// options and the button row, on the themed rounded card. Dragging its
// background moves it.
class MeetingPromptView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 420;
    static constexpr int kInset = 2;

    MeetingPromptView(const MeetingPromptPanel::Content& content, bool hasCountdown, const QString& countdownLabel,
                      QWidget* parent = nullptr);

    std::function<void()> onAction;
    std::function<void()> onDismiss;
    std::function<void()> onTertiaryAction;
    // True when a menu of the card opens, false when it closes again.
    std::function<void(bool)> onMenuTracking;

    void setRemaining(int seconds);
    // Shows the window above the others without activating it.
    void present();

    // "%d:%02d" of the seconds left; negative reads 0:00.
    static QString formatRemaining(int seconds);

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* countdownLabel() const { return countdown_; }
    QPushButton* actionButton() const { return action_; }
    QPushButton* dismissButton() const { return dismiss_; }
    QPushButton* tertiaryButton() const { return tertiary_; }
    QCheckBox* syncToggle() const { return sync_; }
    QCheckBox* privateToggle() const { return private_; }
    QToolButton* projectMenuButton() const { return project_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildNoteOptions(QWidget* container);
    void refreshNoteOptions();
    void markAllDesktops();

    std::shared_ptr<MeetingPromptNoteOptions> options_;
    QString countdownText_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* countdown_ = nullptr;
    QPushButton* action_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QPushButton* tertiary_ = nullptr;
    QCheckBox* sync_ = nullptr;
    QCheckBox* private_ = nullptr;
    QToolButton* project_ = nullptr;
    bool projectMenuShown_ = false;  // the menu is on screen since its last appearance
    std::optional<QPoint> dragOffset_;
};

}  // namespace tz::meetings
