/*
 * Keeps the launch-at-login entry in line with two sources: a default applied once, tracked by a
 * stored pending flag, and the user's switch. Both paths first check for an installed app and a
 * login item, then change the entry, read its real status back and publish it through setStatus.
 * Failures of the item arrive as exceptions; only the user's path turns them into an error text.
 */
#include "app/LoginItemCoordinator.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"

namespace tz::app {

namespace {
void storePending(bool pending) {
    UserDefaults::shared().setBool(QString::fromLatin1(SettingsKey::startAtLoginDefaultPending), pending);
}
}  // namespace

LoginItemCoordinator::LoginItemCoordinator(std::shared_ptr<platform::LoginItem> item,
                                           std::function<bool()> isInstalled, QObject* parent)
    : QObject(parent), item_(std::move(item)), isInstalled_(std::move(isInstalled)) {
    if (item_) status_ = item_->status();
}

bool LoginItemCoordinator::isInstalledInApplications() const {
    return isInstalled_ ? isInstalled_() : true;
}

void LoginItemCoordinator::registerStartAtLoginDefaultIfNeeded() {
    using Status = platform::LoginItem::Status;
    if (!Settings::startAtLoginDefaultPending()) return;
    // Stored before the checks, so that an early return below leaves the default pending and a
    // later call tries again.
    storePending(true);
    if (!isInstalledInApplications() || !item_) return;
    switch (item_->status()) {
        case Status::Enabled:
        case Status::RequiresApproval:
            break;
        case Status::NotRegistered:
            try {
                item_->registerItem();
            } catch (const platform::LoginItemError&) {
                // A throw may still leave the entry waiting for approval, which counts as done;
                // with any other status the flag stays pending.
                setStatus(item_->status());
                if (status_ != Status::RequiresApproval) return;
            }
            break;
        case Status::NotFound:
            return;
    }
    storePending(false);
    setStatus(item_->status());
}

QString LoginItemCoordinator::notInstalledMessage() {
    return QStringLiteral("Tavi Zorvik is not installed: it runs from a build folder.");
}

void LoginItemCoordinator::setLaunchAtLogin(bool enabled) {
    using Status = platform::LoginItem::Status;
    if (!isInstalledInApplications() || !item_) {
        // Nothing is registered; the switch shows the unchanged status and says why.
        error_ = QStringLiteral("Could not update login item: ") + notInstalledMessage();
        setStatus(item_ ? item_->status() : status_);
        return;
    }
    // The user's choice settles the default, even if the change below fails, so the first-run
    // default cannot override it later.
    storePending(false);
    error_.clear();
    try {
        if (!enabled)
            item_->unregisterItem();
        else if (item_->status() != Status::RequiresApproval)
            item_->registerItem();
        // An entry that waits for approval has no settings page to send the user to here.
    } catch (const platform::LoginItemError& error) {
        error_ = QStringLiteral("Could not update login item: ") + QString::fromStdString(error.what());
    }
    setStatus(item_->status());
}

void LoginItemCoordinator::refreshStatus() {
    if (item_ && item_->status() != status_) setStatus(item_->status());
}

// Emits without comparing, because error_ may have changed while the status stayed the same;
// refreshStatus does its own comparison first.
void LoginItemCoordinator::setStatus(platform::LoginItem::Status value) {
    status_ = value;
    emit statusChanged();
}

}  // namespace tz::app
