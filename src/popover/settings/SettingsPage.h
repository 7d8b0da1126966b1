#pragma once

#include "app/SettingsSection.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QTabWidget;

namespace tz::app {
class AppState;
}

namespace tz::popover {

// The settings page, the whole content of the settings window: one scrolling
// tab per section, and the page's
// one alert, the offer to download the on-device model, shown while the state
// object asks for it.
class SettingsPage final : public QWidget {
    Q_OBJECT
public:
    SettingsPage(app::AppState& state, app::SettingsSection tab, QWidget* parent = nullptr);

    static constexpr int kTopPadding = 6;
    static constexpr int kTabPadding = 20;
    static constexpr int kItemSpacing = 14;
    static constexpr QSize kMinimumSize{520, 480};
    static constexpr QSize kIdealSize{560, 560};

    QSize sizeHint() const override { return kIdealSize; }
    QSize minimumSizeHint() const override { return kMinimumSize; }

    QTabWidget* tabs() const { return tabs_; }
    app::SettingsSection section() const;
    void setSection(app::SettingsSection section);
    // The open "Download on-device model?" alert; null while none shows.
    QMessageBox* downloadPrompt() const { return prompt_; }

    static constexpr const char* kPromptTitle = "Download on-device model?";
    static constexpr const char* kPromptMessage =
        "On-device transcription needs a one-time model download (~630 MB) and a few minutes to prepare. You can "
        "also do this later from here.";

private:
    QWidget* buildTab(app::SettingsSection section);
    void followDownloadPrompt();
    void recolor();

    app::AppState& state_;
    QTabWidget* tabs_;
    QPointer<QMessageBox> prompt_;
};

}  // namespace tz::popover
