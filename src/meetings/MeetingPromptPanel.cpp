/*
 * Puts one prompt card on screen and runs its clock. show() builds the card, wires its buttons and
 * arms either a one-second tick or a single automatic close; both share nextFireAt_, from which a
 * pause works out the time left. Buttons, timeout and automatic close all end in close(), which
 * resets the state before a caller's callback runs, so that callback can show the next prompt at
 * once.
 */
#include "meetings/MeetingPromptPanel.h"

#include "core/FloatingPlacement.h"
#include "meetings/MeetingPromptView.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <limits>

namespace tz::meetings {

MeetingPromptPanel::MeetingPromptPanel(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

// The card is created without a parent, so closing is what gets it deleted.
MeetingPromptPanel::~MeetingPromptPanel() {
    close();
}

MeetingPromptPanel::Content MeetingPromptPanel::signInNotice(SignInFeature feature) {
    Content c;
    c.title = QStringLiteral("Sign in with Zorvik");
    c.subtitle = feature == SignInFeature::CallCoach
                     ? QStringLiteral("The live call coach sends the transcript to your Tavi assistant on Zorvik. Sign "
                                      "in via Zorvik from the Tavi menu to use it.")
                     : QStringLiteral("Capture & Ask sends your question to your Tavi assistant on Zorvik. Sign in via "
                                      "Zorvik from the Tavi menu to use it.");
    c.actionLabel = QStringLiteral("Sign In");
    c.actionIcon = QStringLiteral("system-users");
    c.dismissLabel = QStringLiteral("Not Now");
    return c;
}

QWidget* MeetingPromptPanel::panel() const {
    return view_.data();
}

MeetingPromptView* MeetingPromptPanel::view() const {
    // The cast holds because show() is the one place that puts a widget into view_.
    return static_cast<MeetingPromptView*>(view_.data());
}

void MeetingPromptPanel::show(Content content, std::optional<double> countdownSec, QString countdownLabel,
                              std::function<void()> onTimeout, std::function<void()> onDismiss,
                              std::function<void()> onTertiaryAction, std::function<void()> onAction) {
    // With a card already up, the new content and its callbacks are dropped and none of them will
    // run.
    if (view_) return;
    onTimeout_ = std::move(onTimeout);
    int seconds = 0;
    if (countdownSec && std::isfinite(*countdownSec)) {
        // A double outside the range of int must not be cast, so the value is held within a year
        // either way. A countdown that is not finite stays at 0 and times out on its first tick.
        const double bounded = std::clamp(*countdownSec, -86400.0 * 365, 86400.0 * 365);
        seconds = static_cast<int>(std::trunc(bounded));
    }
    countdown_ = seconds;

    // Each button closes the card first, then runs the caller's callback.
    QPointer<MeetingPromptPanel> self(this);
    // The callback is moved into the button's closure, so close() can clear the panel's state
    // without losing it. The guarded pointer covers a panel that is gone by the time of the click.
    const auto wrap = [self](std::function<void()> callback) {
        return [self, callback = std::move(callback)] {
            if (self) self->close();
            if (callback) callback();
        };
    };
    auto* view = new MeetingPromptView(content, countdownSec.has_value(), countdownLabel);
    // The time is set before adjustSize(), so the size used for placing the card includes the
    // countdown text.
    view->setRemaining(seconds);
    view->onAction = wrap(std::move(onAction));
    view->onDismiss = wrap(std::move(onDismiss));
    view->onTertiaryAction = wrap(std::move(onTertiaryAction));
    view->adjustSize();
    markFloatingWindow(view);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QRect wanted(area.x() + area.width() - view->width() - kScreenMargin, area.y() + kScreenMargin,
                           view->width(), view->height());
        view->move(freeFloatingPlace(view, wanted, area));
    }
    view->onMenuTracking = [self](bool open) {
        if (!self) return;
        if (open)
            self->pauseTimers();
        else
            self->resumeTimers();
    };
    view->present();
    view_ = view;

    hasCountdown_ = countdownSec.has_value();
    timersPaused_ = false;
    armTimers(hasCountdown_ ? Seconds(1.0) : Seconds(kAutoCloseSeconds));
}

void MeetingPromptPanel::armTimers(Seconds firstIn) {
    // Kept for both kinds of timer, since pauseTimers() computes the remaining time from it.
    nextFireAt_ = clock_.monotonicNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(firstIn);
    if (!hasCountdown_) {
        autoCloseTimer_ = clock_.singleShot(firstIn, [this] { close(); });
    } else if (firstIn >= Seconds(1.0)) {
        countdownTimer_ = clock_.repeating(Seconds(1.0), [this] { tickCountdown(); }, Clock::Precision::Precise);
    } else {
        // The rest of a second that a pause interrupted, then whole seconds again.
        countdownTimer_ = clock_.singleShot(firstIn, [this] {
            // Armed before the tick: at zero the tick calls close(), which has to cancel this new
            // timer too.
            armTimers(Seconds(1.0));
            tickCountdown();
        });
    }
}

void MeetingPromptPanel::pauseTimers() {
    if (!view_ || timersPaused_) return;
    timersPaused_ = true;
    // Never negative, even when the timer was already due. Paused 0.6 s into a second, a countdown
    // keeps 0.4 s; resumeTimers() then takes the single-shot branch for 0.4 s before whole seconds
    // go on.
    pausedLeft_ = std::max(std::chrono::nanoseconds(0), nextFireAt_ - clock_.monotonicNow());
    autoCloseTimer_.cancel();
    countdownTimer_.cancel();
}

void MeetingPromptPanel::resumeTimers() {
    if (!view_ || !timersPaused_) return;
    timersPaused_ = false;
    armTimers(Seconds(pausedLeft_));
}

void MeetingPromptPanel::tickCountdown() {
    if (!countdown_) return;
    // Moves the due time on with each tick, as the repeating timer is armed just once.
    nextFireAt_ = clock_.monotonicNow() + std::chrono::seconds(1);
    if (*countdown_ > 0) --*countdown_;
    if (MeetingPromptView* v = view()) v->setRemaining(*countdown_);
    if (*countdown_ <= 0) {
        // Taken out first because close() clears onTimeout_. A countdown of 30 reaches this on its
        // 30th tick.
        auto callback = std::move(onTimeout_);
        close();
        if (callback) callback();
    }
}

void MeetingPromptPanel::close() {
    autoCloseTimer_.cancel();
    countdownTimer_.cancel();
    countdown_.reset();
    onTimeout_ = nullptr;
    timersPaused_ = false;
    if (view_) {
        QWidget* view = view_;
        // Cleared before hide(), so whatever hiding sets off, such as a menu reporting that it
        // closed, finds no prompt and arms no timer.
        view_ = nullptr;
        view->hide();
        view->deleteLater();  // a button of the card may be calling us
    }
}

}  // namespace tz::meetings
