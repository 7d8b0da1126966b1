#pragma once

#include "platform/LoginItem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tz::app {

// Launch at login: the first-run default and the user's switch, allowed only
// while the app runs from its installed location. Publishes the login item's
// status and, beside it, why the user's last change failed (the sentence shown
// under the switch; empty once a change succeeds). Main thread only.
class LoginItemCoordinator final : public QObject {
    Q_OBJECT
public:
    // `isInstalled` absent: always installed.
    LoginItemCoordinator(std::shared_ptr<platform::LoginItem> item, std::function<bool()> isInstalled,
                         QObject* parent = nullptr);

    platform::LoginItem::Status status() const { return status_; }
    // Reads the item's status again and publishes a change.
    void refreshStatus();
    bool isInstalledInApplications() const;
    void registerStartAtLoginDefaultIfNeeded();
    void setLaunchAtLogin(bool enabled);

    // Why the user's last change did not take effect; empty when it did.
    QString error() const { return error_; }

    static QString notInstalledMessage();

signals:
    // The status or the error changed (also after every change the user asked for).
    void statusChanged();

private:
    void setStatus(platform::LoginItem::Status value);

    std::shared_ptr<platform::LoginItem> item_;
    std::function<bool()> isInstalled_;
    platform::LoginItem::Status status_ = platform::LoginItem::Status::NotFound;
    QString error_;
};

}  // namespace tz::app
