#include "platform/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tz::platform {

bool showDesktopNotification(const QString& summary, const QString& body, const QString& icon, int waitMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage notify =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints, timeout (the server's default)
    notify << QStringLiteral("Tavi Zorvik") << 0u << icon << summary << body << QStringList()
           << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("team.zorvik.TaviZorvik")}} << -1;
    if (waitMs <= 0) return bus.send(notify);
    return bus.call(notify, QDBus::Block, waitMs).type() != QDBusMessage::ErrorMessage;
}

}  // namespace tz::platform
