/*
 * Puts an object on the user's session bus that answers the desktop's application calls and passes
 * links and activations to callbacks. registered_ is set only once both the object and the app id
 * are held, and the destructor gives both back. Links and activations are dropped while their
 * callback is unset, so the owner should set both before registering.
 */
#include "app/ApplicationBusService.h"

#include "core/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

TZ_LOGGING_CATEGORY(lcBus, "lifecycle")

namespace tz::app {

namespace {
// As many links as one launch may forward over the instance socket.
constexpr int kMaxURIs = 16;
}  // namespace

ApplicationBusService::ApplicationBusService(QObject* parent) : QObject(parent) {}

ApplicationBusService::~ApplicationBusService() {
    if (!registered_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    bus.unregisterService(QString::fromLatin1(kAppId));
}

bool ApplicationBusService::registerOnSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(lcBus, "no session bus: opened links arrive only through the instance socket");
        return false;
    }
    // Exported before the name is claimed, so a desktop that calls as soon as the name appears
    // finds the object there.
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAllSlots)) {
        qCWarning(lcBus, "cannot export the application object: %s", qPrintable(bus.lastError().message()));
        return false;
    }
    // Without queueing, a taken name fails now instead of being granted at some later time; the
    // export is then undone.
    const auto reply = bus.interface()->registerService(QString::fromLatin1(kAppId),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        qCWarning(lcBus, "the app id is taken on the session bus");
        return false;
    }
    registered_ = true;
    return true;
}

void ApplicationBusService::Activate(const QVariantMap&) {
    qCInfo(lcBus, "activated over the session bus");
    if (onActivate) onActivate();
}

void ApplicationBusService::Open(const QStringList& uris, const QVariantMap&) {
    // The call is refused as a whole: 16 links are all passed on, 17 open none. An error reply
    // needs a D-Bus call to answer, hence the calledFromDBus check.
    if (uris.size() > kMaxURIs) {
        if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Too many links"));
        return;
    }
    // Each link is checked (and a refused one logged) by the receiver of onOpen.
    for (const QString& uri : uris)
        if (onOpen) onOpen(uri);
}

void ApplicationBusService::ActivateAction(const QString& actionName, const QVariantList&, const QVariantMap&) {
    // The app offers no desktop actions.
    qCInfo(lcBus, "unknown desktop action requested");
    // The name comes from the caller, so at most 64 characters of it are echoed.
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("No such action: ") + actionName.left(64));
}

}  // namespace tz::app
