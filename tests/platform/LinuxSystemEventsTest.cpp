// Wake, unlock and clock-change events through the interface, with logind's
// and the screen saver's signals sent on the test's own session bus.
#include "platform/linux/LinuxSystemEvents.h"

#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include <vector>

using namespace tz::platform;
using tz::test::processEventsUntil;

namespace {

void sendSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(args);
    QDBusConnection::sessionBus().send(message);
}

TEST(LinuxSystemEvents, WakeUnlockAndScreenSaverEndReachListenersAndSleepOrLockDoNot) {
    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "A D-Bus session bus");
    // logind's signals come over the session bus here, from a connection that
    // owns logind's name as the real one does on the system bus.
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    LinuxSystemEvents events(bus, bus);
    EXPECT_TRUE(events.watchesClock());
    std::vector<SystemEvent> seen;
    const int id = events.subscribe([&](SystemEvent e) { seen.push_back(e); });

    struct Case {
        QString path, interface, name;
        QVariantList args;
        std::optional<SystemEvent> expected;
    };
    const std::vector<Case> cases{
        {"/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true}, std::nullopt},
        {"/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false}, SystemEvent::Woke},
        {"/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session", "Unlock", {},
         SystemEvent::ScreenUnlocked},
        {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true}, std::nullopt},
        {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false},
         SystemEvent::ScreenUnlocked},
        {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", {false}, SystemEvent::ScreenUnlocked},
    };
    for (const Case& c : cases) {
        seen.clear();
        sendSignal(c.path, c.interface, c.name, c.args);
        // A marker signal that always maps to an event orders the check after the case's signal.
        sendSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false});
        ASSERT_TRUE(processEventsUntil([&] { return !seen.empty() && seen.back() == SystemEvent::Woke &&
                                                    seen.size() >= (c.expected ? 2u : 1u); }))
            << c.interface.toStdString() << "." << c.name.toStdString();
        if (c.expected) {
            ASSERT_EQ(seen.size(), 2u) << c.name.toStdString();
            EXPECT_EQ(seen.front(), *c.expected) << c.name.toStdString();
        } else {
            EXPECT_EQ(seen.size(), 1u) << c.name.toStdString() << " with " << c.args.value(0).toBool();
        }
    }
    events.unsubscribe(id);
    seen.clear();
    sendSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false});
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(seen.empty());
    bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
}

}  // namespace
