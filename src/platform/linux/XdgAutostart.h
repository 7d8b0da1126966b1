#pragma once

#include "platform/LoginItem.h"

#include <QString>

namespace tz::platform {

// The login item as an XDG autostart entry, $XDG_CONFIG_HOME/autostart/tavi-zorvik.desktop,
// that starts `executable`.
class XdgAutostart final : public LoginItem {
public:
    // An empty executable means this process's own program file.
    explicit XdgAutostart(QString executable = {}, QString autostartDir = {});

    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;

    QString entryPath() const;
    // The text of the entry that registerItem() writes.
    QString entryText() const;

    static QString defaultAutostartDir();

private:
    QString executable_;
    QString dir_;
};

}  // namespace tz::platform
