#pragma once

#include "core/Clock.h"
#include "meetings/MeetingPromptNoteOptions.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tz::meetings {

class MeetingPromptView;

// The floating prompt card at the top right of the screen: a title, a
// subtitle, a main and a dismiss button, optionally a third button, a
// countdown and note options. It floats above other windows on every
// desktop and never takes the keyboard focus. One prompt at a time: show()
// while a prompt is up changes nothing. Main thread only.
class MeetingPromptPanel final : public QObject {
    Q_OBJECT
public:
    using NoteOptions = MeetingPromptNoteOptions;

    struct Content {
        QString title;
        QString subtitle;
        QString actionLabel;
        QString actionIcon;  // the freedesktop icon name of the main button
        QString dismissLabel;
        std::optional<QString> tertiaryActionLabel;
        std::shared_ptr<NoteOptions> noteOptions;
    };

    // The notice of a feature that needs an app-edition account; shown without
    // countdown, its main button opens the sign-in page and "Not Now" only closes.
    enum class SignInFeature { CallCoach, CaptureAndAsk };
    static Content signInNotice(SignInFeature feature);

    static constexpr double kAutoCloseSeconds = 45;
    static constexpr int kScreenMargin = 16;

    explicit MeetingPromptPanel(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~MeetingPromptPanel() override;

    // With `countdownSec` a visible countdown that runs `onTimeout` at zero;
    // without, the prompt closes by itself after 45 s. Every callback runs
    // after the panel has closed; an absent one means the button only closes.
    void show(Content content, std::optional<double> countdownSec, QString countdownLabel,
              std::function<void()> onTimeout, std::function<void()> onDismiss,
              std::function<void()> onTertiaryAction, std::function<void()> onAction);
    void close();

    // The window on screen; null when nothing is shown.
    QWidget* panel() const;
    bool isShown() const { return !view_.isNull(); }
    // Whole seconds left on the countdown; nothing without a prompt.
    std::optional<int> remaining() const { return countdown_; }
    MeetingPromptView* view() const;

    // A menu of the card is open: the countdown and the automatic close wait
    // meanwhile and go on with the time they had left when it closes.
    void pauseTimers();
    void resumeTimers();

private:
    void tickCountdown();
    // The countdown's next tick, or the automatic close, after `firstIn`.
    void armTimers(Seconds firstIn);

    Clock& clock_;
    QPointer<QWidget> view_;  // the MeetingPromptView on screen
    TimerHandle autoCloseTimer_;
    TimerHandle countdownTimer_;
    std::optional<int> countdown_;
    std::function<void()> onTimeout_;
    bool hasCountdown_ = false;
    bool timersPaused_ = false;
    std::chrono::nanoseconds nextFireAt_{};  // monotonic time of the next tick or of the close
    std::chrono::nanoseconds pausedLeft_{};  // what was left of it when the timers paused
};

}  // namespace tz::meetings
