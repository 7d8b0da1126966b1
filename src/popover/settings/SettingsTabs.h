#pragma once

#include "core/Settings.h"

#include <QWidget>

#include <optional>

namespace tz::app {
class AppState;
}

namespace tz::popover {

// The content of each settings tab, one builder a tab with content (each in its own file).
// A builder fills `page`'s vertical layout; the page adds the stretch below.
QWidget* buildGeneralSettingsTab(app::AppState& state, QWidget* page);
QWidget* buildMeetingsSettingsTab(app::AppState& state, QWidget* page);
QWidget* buildTranscriptionSettingsTab(app::AppState& state, QWidget* page);
QWidget* buildAssistantSettingsTab(app::AppState& state, QWidget* page);
QWidget* buildAutocompleteSettingsTab(app::AppState& state, QWidget* page);
QWidget* buildPermissionsSettingsTab(app::AppState& state, QWidget* page);

// The on-device model's progress line: the step's label, then "  ·  " and the
// whole percent (truncated) when the step reports a finite fraction.
QString localModelProgressText(const QString& label, std::optional<double> fraction);
// The engine picker's entries: "Cloud (Scribe v2)", "On-device (Whisper)".
QString engineEntryText(TranscriptionEngine engine);

}  // namespace tz::popover
