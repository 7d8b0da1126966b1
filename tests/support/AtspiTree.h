/*
 * The reader asks the session bus for the accessibility bus's address, opens a named connection to
 * it and sends its later questions there. Objects travel as a pair of bus name and path:
 * application() finds a process's root by its pid, children() and find() walk down from it, and
 * name(), description() and role() read single values. All questions pass through wait(), which
 * runs the event loop until an answer or a time limit, so ok() must hold before any of the answers
 * mean something.
 */
#pragma once

// Reads a program's accessibility objects over the accessibility bus (AT-SPI 2
// on D-Bus), as a screen reader sees them. Every call waits with the event
// loop running, so the test's own process can be read too: its answers come
// from the same loop.

#include "support/RunTask.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tz::test {

// One accessibility object: where it lives on the bus.
struct AtspiObject {
    QString bus;
    QString path;
};

class AtspiReader {
public:
    // Connects to the session's accessibility bus; check ok().
    AtspiReader() {
        const QDBusMessage reply = wait(QDBusConnection::sessionBus(),
                                        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                                                       QStringLiteral("/org/a11y/bus"),
                                                                       QStringLiteral("org.a11y.Bus"),
                                                                       QStringLiteral("GetAddress")));
        // Without an address bus_ stays unset: ok() is then false, and call() returns an empty
        // message without sending anything.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        bus_ = QDBusConnection::connectToBus(reply.arguments().first().toString(), QStringLiteral("tz-atspi-reader"));
    }
    // The connection goes by a fixed name, which is disconnected here for the whole process, so
    // keep only one reader alive at a time.
    ~AtspiReader() { QDBusConnection::disconnectFromBus(QStringLiteral("tz-atspi-reader")); }
    // connectToBus() returns an object even when connecting failed, so having one is not enough.
    bool ok() const { return bus_ && bus_->isConnected(); }

    // The root object of the application run by process `pid`, once the registry lists it.
    std::optional<AtspiObject> application(qint64 pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::optional<AtspiObject> found;
        // Each check asks the registry for its list afresh, so a program that registers late is
        // found by a later check.
        processEventsUntil(
            [&] {
                for (const AtspiObject& app :
                     children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")})) {
                    // The bus daemon knows which process owns a connection, so the pid is asked of
                    // it and not of the application.
                    const QDBusMessage reply =
                        call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
                             {app.bus});
                    // An application that left after it was listed gives an error reply, whose
                    // text converts to 0 and so matches no program's pid.
                    if (!reply.arguments().isEmpty() && reply.arguments().first().toLongLong() == pid) {
                        found = app;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    // The registry answers for the desktop: programs started from now on appear on the bus.
    bool registryAnswers() {
        // Only the type of the reply counts: a desktop that lists no programs yet still answers.
        return call(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
                    kAccessible, QStringLiteral("GetChildren"))
                   .type() == QDBusMessage::ReplyMessage;
    }

    QList<AtspiObject> children(const AtspiObject& o) {
        QList<AtspiObject> out;
        const QDBusMessage reply = call(o.bus, o.path, kAccessible, QStringLiteral("GetChildren"));
        if (reply.arguments().isEmpty()) return out;
        // The reply holds one array of structures, each a bus name and an object path. They are
        // read in that order, and each structure is closed before the next is opened. The bus name
        // comes from the reply because a child may live on another connection than its parent, as
        // the applications under the registry's root do.
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            AtspiObject child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.bus >> path;
            list.endStructure();
            child.path = path.path();
            out << child;
        }
        list.endArray();
        return out;
    }

    QString name(const AtspiObject& o) { return property(o, QStringLiteral("Name")); }
    QString description(const AtspiObject& o) { return property(o, QStringLiteral("Description")); }
    QString role(const AtspiObject& o) {
        const QDBusMessage reply = call(o.bus, o.path, kAccessible, QStringLiteral("GetRoleName"));
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }

    // Every object under `root` (depth first, `root` included) for which `match` holds.
    QList<AtspiObject> find(const AtspiObject& root, const std::function<bool(const AtspiObject&)>& match,
                            int depth = 40) {
        // `depth` counts the levels below `root`: 0 tests `root` alone, 1 adds its children. The
        // bound also ends the walk where objects list each other in a circle. Each object above
        // the last level costs a round trip for its children, besides what `match` asks.
        QList<AtspiObject> out;
        if (match(root)) out << root;
        if (depth > 0)
            for (const AtspiObject& child : children(root)) out += find(child, match, depth - 1);
        return out;
    }

private:
    static inline const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

    // The call's own limit of 10 seconds runs out before the loop's 12, so a silent service
    // normally gives D-Bus's error reply. The empty message is for the case where not even that
    // arrived.
    static QDBusMessage wait(const QDBusConnection& connection, const QDBusMessage& message) {
        QDBusPendingCall pending = connection.asyncCall(message, 10000);
        processEventsUntil([&] { return pending.isFinished(); }, std::chrono::seconds(12));
        return pending.isFinished() ? pending.reply() : QDBusMessage();
    }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args = {}) {
        // An empty message has no arguments and is not of the reply type, which is what the
        // callers test.
        if (!ok()) return {};
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        return wait(*bus_, message);
    }

    QString property(const AtspiObject& o, const QString& name) {
        const QDBusMessage reply = call(o.bus, o.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {kAccessible, name});
        if (reply.arguments().isEmpty()) return {};
        // Properties.Get wraps its value in a variant, so the text is unwrapped twice: from the
        // argument, then from the QDBusVariant.
        return reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    // Unset until the constructor has an address; QDBusConnection has no default constructor to
    // stand for "none".
    std::optional<QDBusConnection> bus_;
};

}  // namespace tz::test
