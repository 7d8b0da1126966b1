#pragma once

#include <QWidget>

namespace tz::app {
class AppState;
}

namespace tz::popover {

// The content of each settings tab, one builder a tab with content (each in its own file).
// A builder fills `page`'s vertical layout; the page adds the stretch below.
QWidget* buildGeneralSettingsTab(app::AppState& state, QWidget* page);
QWidget* buildPermissionsSettingsTab(app::AppState& state, QWidget* page);
QWidget* buildTranscriptionSettingsTab(app::AppState& state, QWidget* page);

}  // namespace tz::popover
