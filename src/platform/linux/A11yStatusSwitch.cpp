#include "platform/linux/A11yStatusSwitch.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace tz::platform {

namespace {
const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");
constexpr int kCallTimeoutMs = 2000;
}  // namespace

bool A11yStatusSwitch::isEnabled() const {
    if (qEnvironmentVariableIntValue("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != 0) return true;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface properties(kBusService, kBusPath, kProperties, bus);
    if (!properties.isValid()) return false;
    properties.setTimeout(kCallTimeoutMs);
    QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), kStatus, QStringLiteral("IsEnabled"));
    return reply.isValid() && reply.value().variant().toBool();
}

bool A11yStatusSwitch::enable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface properties(kBusService, kBusPath, kProperties, bus);
    if (!properties.isValid()) return false;
    properties.setTimeout(kCallTimeoutMs);
    QDBusReply<void> reply = properties.call(QStringLiteral("Set"), kStatus, QStringLiteral("IsEnabled"),
                                             QVariant::fromValue(QDBusVariant(true)));
    return reply.isValid();
}

}  // namespace tz::platform
