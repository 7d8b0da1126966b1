/*
 * Maps a coach snapshot to two display values, one for the lightbulb button and one for the status
 * line. Both functions only read the state variant and fill a fresh view, keeping nothing between
 * calls, so a changed snapshot shows up only once they are called again.
 */
#include "popover/notes/CoachRowPresenter.h"

namespace tz::popover::CoachRowPresenter {

namespace {
const QString kUpdateHelp = QStringLiteral(
    "Update the coach \u2014 refresh the live note with the newest transcript and ask Tavi again");
const QString kStartHelp = QStringLiteral(
    "Live call coach \u2014 send the transcript so far to Zorvik and get coaching from Tavi (cloud engine uses "
    "transcription credits)");
const QString kNoCredits =
    QStringLiteral("Not enough credits for the coach transcription. Top up on Zorvik and try again.");
}  // namespace

CoachButtonView button(const CoachSnapshot& coach, bool paused) {
    CoachButtonView view;
    const bool preparing = std::holds_alternative<CoachSnapshot::Preparing>(coach.state);
    view.spinning = preparing;
    if (!preparing) view.symbol = QStringLiteral("lightbulb.max.fill");
    // Preparing blocks a second request while one is running; a paused recording blocks the button
    // in each state without changing its symbol or tip.
    view.enabled = !preparing && !paused;
    view.toolTip = std::holds_alternative<CoachSnapshot::Active>(coach.state) ? kUpdateHelp : kStartHelp;
    return view;
}

// Idle matches no branch, so the view keeps its default kind, Hidden, and empty texts.
CoachRowView row(const CoachSnapshot& coach, const QLocale& locale) {
    CoachRowView view;
    if (const auto* preparing = std::get_if<CoachSnapshot::Preparing>(&coach.state)) {
        view.kind = CoachRowView::Kind::Preparing;
        view.text = preparing->label;
    } else if (std::holds_alternative<CoachSnapshot::Active>(coach.state)) {
        view.kind = CoachRowView::Kind::Active;
        view.symbol = QStringLiteral("lightbulb.min");
        view.buttonTitle = QStringLiteral("Open chat");
        // The stored time may be in another zone, so it is converted before the date is dropped;
        // 14:05 local reads 2:05 PM in an English locale.
        view.text = coach.lastNoteUpdateAt
                        ? QStringLiteral("Coach note updated ") +
                              locale.toString(coach.lastNoteUpdateAt->toLocalTime().time(), QStringLiteral("h:mm Ap"))
                        : QStringLiteral("Coach note saved");
    } else if (const auto* failed = std::get_if<CoachSnapshot::Failed>(&coach.state)) {
        view.kind = CoachRowView::Kind::Failed;
        view.textColor = ColorToken::Error;
        view.buttonTitle = QStringLiteral("Try again");
        // Only this exact code swaps in the fixed text; otherwise the failure's own message is
        // shown.
        view.text = failed->code == QStringLiteral("insufficient_credits") ? kNoCredits : failed->message;
    }
    return view;
}

}  // namespace tz::popover::CoachRowPresenter
