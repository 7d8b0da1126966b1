#pragma once

#include "writing/views/WritingViewState.h"

#include <QString>

#include <optional>

namespace tz::writing {

// The writing hotkey as the tray window's writing section tells it: its label
// ("Alt+Shift+W") when a usable hotkey is registered, and its spoken forms.
struct WritingShortcutHint {
    std::optional<QString> label;

    // The label trimmed, when the hotkey is on, registered and not blank.
    static WritingShortcutHint make(bool enabled, const QString& label, bool registrationFailed);

    // The label in words ("Alt Shift W"); absent without a label.
    std::optional<QString> spoken() const;
    // The usage sentence for assistive technology.
    QString spokenUsage() const;
    // The usage hint under the button.
    QString usage() const;
    // The main button's tool tip.
    QString buttonToolTip() const;
    // The main button's accessible description ("" without a label).
    QString buttonAccessibleDescription() const;

    bool operator==(const WritingShortcutHint& other) const { return label == other.label; }
};

// The writing section's status row for the manager's state.
struct WritingSectionPresentation {
    enum class Action { None, Cancel, OpenResult };

    std::optional<QString> statusText;
    bool isWorking = false;
    Action action = Action::None;

    static WritingSectionPresentation of(WritingPhase phase, const QString& status, bool hasError);

    bool showsRow() const { return statusText.has_value() || action != Action::None; }
};

}  // namespace tz::writing
