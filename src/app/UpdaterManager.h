#pragma once

namespace tz::app {

// A software-update controller: checks on its own schedule and on request.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual void checkForUpdates() = 0;
};

// Holds the app's updater. On Linux the distribution's package manager
// updates the app, so there is no controller and the tray window shows no
// update button.
class UpdaterManager final {
public:
    static UpdaterManager& shared();
    UpdaterController* controller() const { return nullptr; }

private:
    UpdaterManager() = default;
};

}  // namespace tz::app
