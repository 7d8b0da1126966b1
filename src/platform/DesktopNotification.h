#pragma once

#include <QString>

namespace tz::platform {

// Shows one desktop notification (the freedesktop notification service on the
// session bus). `waitMs` > 0 waits that long for the service's answer, for a
// process that ends right after; 0 sends without waiting. Returns whether the
// message was handed over (and, when waiting, accepted).
bool showDesktopNotification(const QString& summary, const QString& body, const QString& icon, int waitMs = 0);

}  // namespace tz::platform
