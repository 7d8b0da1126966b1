#pragma once

#include "writing/views/WritingViewModel.h"

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace tz {
class Clock;
}

namespace tz::writing {

class WritingPanelController;
class WritingSection;
class WritingSessionManager;

// The writing assistant's windows over one session manager: it becomes the
// manager's presenter, copies the manager's published state into the view
// model at every change and turns the windows' actions into the manager's
// operations. Build it once, after the manager, and destroy it first.
class WritingViews final : public QObject {
public:
    struct Links {
        // Opens the settings window where the writing mode is chosen: the
        // local writing block of its Autocomplete tab.
        std::function<void()> openWritingModeSettings;
        // Grants a missing permission or opens where the desktop grants it;
        // true when it is granted now.
        std::function<bool()> openPermissionSettings;
    };

    WritingViews(WritingSessionManager& manager, Links links, Clock& clock);
    ~WritingViews() override;

    WritingViewModel& model() { return model_; }
    WritingPanelController& presenter() { return *presenter_; }
    // The tray window's writing section; its owner sets its shortcut hint.
    WritingSection* makeSection(QWidget* parent);

    // The manager's state as the windows show it.
    static WritingViewState stateOf(const WritingSessionManager& manager);

    static inline const QString kAccessibilityOnNotice = QStringLiteral(
        "Accessibility is on. Programs that were already running may need a restart before Tavi can write into "
        "them; then trigger Write with Tavi again.");

private:
    void publish();

    WritingSessionManager& manager_;
    WritingViewModel model_;
    // The user turned accessibility on from the failure that asked for it.
    bool permissionGranted_ = false;
    std::shared_ptr<WritingPanelController> presenter_;
};

}  // namespace tz::writing
