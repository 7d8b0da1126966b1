#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QVariantList>

namespace tz::test {

// The desktop's notification service as far as the app speaks to it: it
// records each Notify call and answers with an id. serve() registers it on the
// session bus unless the session already has one (then nothing is checked).
class NotificationDaemon final : public QDBusVirtualObject {
public:
    ~NotificationDaemon() override {
        if (!serving_) return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }
    bool serve() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        serving_ = bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
                   bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
        return serving_;
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.Notifications")) return false;
        if (message.member() == QLatin1String("Notify")) {
            calls << message.arguments();
            connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    QList<QVariantList> calls;

private:
    bool serving_ = false;
};

}  // namespace tz::test
