#pragma once

#include "coach/CoachState.h"
#include "popover/notes/NotesPresentation.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <variant>

namespace tz::popover {

// What the coach publishes, as the coach button and status row read it.
struct CoachSnapshot {
    using Idle = coach::CoachStates::Idle;
    using Preparing = coach::CoachStates::Preparing;
    using Active = coach::CoachStates::Active;
    using Failed = coach::CoachStates::Failed;
    coach::CoachState state = Idle{};
    // When the coach last updated its live note in the current session.
    std::optional<QDateTime> lastNoteUpdateAt;
    bool operator==(const CoachSnapshot&) const = default;
};

// The lightbulb button.
struct CoachButtonView {
    bool spinning = false;  // a spinner in place of the lightbulb
    QString symbol;         // "lightbulb.max.fill" while not spinning
    bool enabled = true;
    QString toolTip;
    bool operator==(const CoachButtonView&) const = default;
};

// The one line under the recording controls.
struct CoachRowView {
    enum class Kind { Hidden, Preparing, Active, Failed };
    Kind kind = Kind::Hidden;
    QString text;            // the label, the update text or the failure text
    ColorToken textColor = ColorToken::Secondary;
    QString symbol;          // "lightbulb.min" before the update text
    QString buttonTitle;     // "Open chat" or "Try again"; empty: no button
    bool operator==(const CoachRowView&) const = default;
};

namespace CoachRowPresenter {
// `paused`: the recording is paused, which also disables the button.
CoachButtonView button(const CoachSnapshot& coach, bool paused = false);
// The time of the update text is written in `locale` and the local time zone.
CoachRowView row(const CoachSnapshot& coach, const QLocale& locale = QLocale());
}  // namespace CoachRowPresenter

}  // namespace tz::popover
