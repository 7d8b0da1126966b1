/*
 * Turns the hotkey's setting and the session's state into the words and choices the writing
 * section shows, without touching a widget. make() folds every reason for having no usable hotkey
 * into an absent label, and the sentence methods then test only that. Sighted users get the label
 * as written, assistive technology the form from spoken().
 */
#include "writing/views/WritingShortcutHint.h"

#include <QStringList>

namespace tz::writing {

// A label of " Alt+K " is stored as "Alt+K"; a hotkey that is off, failed to register or is blank
// gives an empty hint.
WritingShortcutHint WritingShortcutHint::make(bool enabled, const QString& label, bool registrationFailed) {
    const QString trimmed = label.trimmed();
    if (!enabled || registrationFailed || trimmed.isEmpty()) return {};
    return {trimmed};
}

std::optional<QString> WritingShortcutHint::spoken() const {
    if (!label) return std::nullopt;
    // "Ctrl+Alt+K": every modifier in words, then the key; a "+" key stays itself.
    QStringList words;
    QString rest = *label;
    static const QList<std::pair<QString, QString>> modifiers{{QStringLiteral("Ctrl+"), QStringLiteral("Control")},
                                                             {QStringLiteral("Alt+"), QStringLiteral("Alt")},
                                                             {QStringLiteral("Shift+"), QStringLiteral("Shift")},
                                                             {QStringLiteral("Super+"), QStringLiteral("Super")}};
    // Each pass strips one leading modifier and starts over, so their order in the label does not
    // matter: "Shift+Ctrl++" leaves "Ctrl++", then "+", and is spoken as "Shift Control +".
    for (bool found = true; found;) {
        found = false;
        for (const auto& [prefix, word] : modifiers) {
            // The size test keeps a prefix with nothing after it whole, so the key part is never
            // stripped to nothing.
            if (rest.startsWith(prefix) && rest.size() > prefix.size()) {
                words << word;
                rest = rest.mid(prefix.size());
                found = true;
                break;
            }
        }
    }
    if (!rest.isEmpty()) words << rest;
    return words.join(QLatin1Char(' '));
}

QString WritingShortcutHint::spokenUsage() const {
    if (!label) return QStringLiteral("Click any text field, then choose Write with Tavi.");
    // spoken() is absent only without a label, which the line above has ruled out.
    return QStringLiteral("Click any text field, then press ") + *spoken() + QLatin1Char('.');
}

QString WritingShortcutHint::usage() const {
    if (!label) return QStringLiteral("Click any text field, then choose Write with Tavi.");
    return QStringLiteral("Click any text field, then press ") + *label + QLatin1Char('.');
}

QString WritingShortcutHint::buttonToolTip() const {
    if (!label) return QStringLiteral("Click into a textbox first. Set a Write with Tavi hotkey in Settings → Assistant.");
    return QStringLiteral("Click into a textbox first, then press ") + *label + QLatin1Char('.');
}

QString WritingShortcutHint::buttonAccessibleDescription() const {
    if (!label) return QString();
    return QStringLiteral("Shortcut: ") + *spoken();
}

// An error counts only once the run is Finished; while working the action is Cancel whatever the
// error, and any other phase offers none.
WritingSectionPresentation WritingSectionPresentation::of(WritingPhase phase, const QString& status, bool hasError) {
    WritingSectionPresentation p;
    if (!status.isEmpty()) p.statusText = status;
    p.isWorking = phase == WritingPhase::Capturing || phase == WritingPhase::Generating;
    if (p.isWorking)
        p.action = Action::Cancel;
    else if (phase == WritingPhase::Finished && hasError)
        p.action = Action::OpenResult;
    return p;
}

}  // namespace tz::writing
