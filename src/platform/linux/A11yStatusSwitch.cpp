/*
 * Reads, sets and follows the IsEnabled property of the session's accessibility service over
 * D-Bus. Without a watch, each question is a blocking call; with one, a listener keeps the last
 * known value, fed by property signals and by a fresh read when the service changes owner. Setting
 * the property does not touch that value: it changes once the service's signal arrives.
 */
#include "platform/linux/A11yStatusSwitch.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

#include <atomic>

namespace tz::platform {

namespace {
const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kIsEnabled = QStringLiteral("IsEnabled");
constexpr int kCallTimeoutMs = 2000;

bool forcedOn() { return qEnvironmentVariableIntValue("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != 0; }

// One Get of the property (no introspection of the service first).
bool readIsEnabled() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kProperties, QStringLiteral("Get"));
    call << kStatus << kIsEnabled;
    // Blocks the caller for up to 2000 ms. An error reply, a timeout or an empty answer reads as
    // disabled.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}
}  // namespace

// Receives the service's property changes and its restarts on the thread that started the watch.
class A11yStatusSwitch::Listener final : public QObject {
    Q_OBJECT
public:
    std::function<void()> onChange;
    std::atomic<int> value{-1};  // the last value read or reported: 0, 1, or -1 before the first

    bool start() {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        if (!bus.connect(kBusService, kBusPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                         SLOT(propertiesChanged(QString, QVariantMap, QStringList)))) {
            return false;
        }
        // A service that comes or goes says nothing about its properties: read them again.
        watcher_ = new QDBusServiceWatcher(kBusService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { update(readIsEnabled()); });
        // Read after subscribing, so that a change made in between still arrives as a signal.
        // Assigned directly rather than through update(), so the first value does not run
        // onChange.
        value = readIsEnabled() ? 1 : 0;
        return true;
    }

    void update(bool now) {
        // The exchange compares with the previous value in one step, so a repeated report of the
        // same state does not run onChange again.
        const bool changed = value.exchange(now ? 1 : 0) != (now ? 1 : 0);
        if (changed && onChange) onChange();
    }

public slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
        if (interface != kStatus) return;
        if (changed.contains(kIsEnabled)) {
            update(changed.value(kIsEnabled).toBool());
        } else if (invalidated.contains(kIsEnabled)) {
            // An invalidated property is announced without its new value, so it has to be fetched.
            update(readIsEnabled());
        }
    }

private:
    QDBusServiceWatcher* watcher_ = nullptr;
};

A11yStatusSwitch::A11yStatusSwitch() = default;

// Defined here, where Listener is a complete type, as the unique_ptr needs it to delete the
// object.
A11yStatusSwitch::~A11yStatusSwitch() = default;

bool A11yStatusSwitch::isEnabled() const {
    if (forcedOn()) return true;
    // A value of -1 means nothing has been read yet, and the service is asked instead.
    if (listener_ && listener_->value >= 0) return listener_->value == 1;
    return readIsEnabled();
}

bool A11yStatusSwitch::enable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kProperties, QStringLiteral("Set"));
    call << kStatus << kIsEnabled << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A watcher hears of the change from the service's signal.
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool A11yStatusSwitch::watch(std::function<void()> onChange) {
    if (!onChange) {
        listener_.reset();
        return true;
    }
    // The new listener is started before it replaces the old one, so a failed start leaves the
    // former watch running. An empty callback, handled above, ends the watch.
    auto listener = std::make_unique<Listener>();
    listener->onChange = std::move(onChange);
    if (!listener->start()) return false;
    listener_ = std::move(listener);
    return true;
}

}  // namespace tz::platform

#include "A11yStatusSwitch.moc"
