#pragma once

#include "app/SettingsSection.h"

#include <QWidget>

namespace tz::app {
class AppState;
}

namespace tz::popover {

// The tray window's view: a header with the settings button and a footer with
// Quit; in settings-only mode, the settings page with its tabs (the content of
// the settings window).
class PopoverShell final : public QWidget {
    Q_OBJECT
public:
    PopoverShell(app::AppState& state, bool settingsOnly, app::SettingsSection tab = app::SettingsSection::General,
                 QWidget* parent = nullptr);

    static constexpr int kWidth = 360;

    // Asked for by the footer's Quit button.
    std::function<void()> onQuit;

private:
    QWidget* buildTrayPage();
    QWidget* buildSettingsPage(app::SettingsSection tab);

    app::AppState& state_;
};

}  // namespace tz::popover
