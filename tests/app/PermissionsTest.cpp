#include "app/PermissionsSettingsView.h"
#include "core/ResultGate.h"
#include "platform/CapturePermission.h"

#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPushButton>

using namespace tz;
using tz::app::PermissionsSettingsView;
using tz::platform::CapturePermission;
using Access = PermissionsSettingsView::Access;

namespace {
const QSet<CapturePermission> kAll{CapturePermission::Microphone, CapturePermission::ScreenRecording,
                                   CapturePermission::Accessibility};

QList<Access> accessOf(const PermissionsSettingsView& view) {
    QList<Access> result;
    for (const auto& row : view.rows()) result << row.access;
    return result;
}

std::optional<bool> readBusEnabled() {
    QDBusInterface properties("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
    QDBusReply<QDBusVariant> reply = properties.call("Get", "org.a11y.Status", "IsEnabled");
    if (!reply.isValid()) return std::nullopt;
    return reply.value().variant().toBool();
}

void setBusEnabled(bool enabled) {
    QDBusInterface properties("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
    properties.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(enabled)));
}
}  // namespace

TEST(PermissionsTab, RowsShowTheStatusOfEachPermission) {
    struct Case {
        const char* name;
        std::optional<bool> meetingAudio;
        QSet<CapturePermission> allowed;
        QList<Access> expected;  // Microphone, System Audio, Screen Recording, Accessibility
    };
    const std::vector<Case> cases = {
        {"all granted", std::nullopt, kAll, {Access::Allowed, Access::Allowed, Access::Allowed, Access::Allowed}},
        {"nothing granted, no recording",
         std::nullopt,
         {},
         {Access::NotAllowed, Access::ToCheck, Access::NotAllowed, Access::NotAllowed}},
        {"recording refused system audio",
         false,
         kAll,
         {Access::Allowed, Access::NotAllowed, Access::Allowed, Access::Allowed}},
        {"recording captures system audio",
         true,
         {},
         {Access::NotAllowed, Access::Allowed, Access::NotAllowed, Access::NotAllowed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PermissionsSettingsView view(c.meetingAudio, [&] { return c.allowed; });
        view.show();  // the first read happens at once
        EXPECT_EQ(accessOf(view), c.expected);
        for (const auto& row : view.rows()) {
            EXPECT_EQ(row.hasButton, row.access != Access::Allowed) << row.title.toStdString();
        }
    }
    PermissionsSettingsView view(std::nullopt, [] { return QSet<CapturePermission>{}; });
    view.show();
    EXPECT_EQ(view.rows()[1].statusText, "Check in System Settings");
    EXPECT_EQ(view.button(0)->accessibleName(), "Allow… for Microphone");
}

TEST(PermissionsTab, ARequestDisablesEveryButtonUntilItReturnsAndThenRereads) {
    QSet<CapturePermission> granted;
    auto gate = std::make_shared<ResultGate<void>>();
    std::vector<CapturePermission> requested;
    PermissionsSettingsView view(
        std::nullopt, [&] { return granted; },
        [&](CapturePermission p) -> QCoro::Task<void> {
            requested.push_back(p);
            co_await gate->wait();
        });
    view.show();
    view.button(3)->click();
    EXPECT_TRUE(view.requestInProgress());
    for (const auto& row : view.rows()) EXPECT_FALSE(row.buttonEnabled) << row.title.toStdString();
    EXPECT_EQ(requested, std::vector{CapturePermission::Accessibility});
    view.button(0)->click();  // disabled: no second request
    EXPECT_EQ(requested.size(), 1u);

    granted.insert(CapturePermission::Accessibility);
    gate->succeed();
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return !view.requestInProgress(); }));
    EXPECT_EQ(view.rows()[3].access, Access::Allowed);
    EXPECT_FALSE(view.rows()[3].hasButton);
    EXPECT_TRUE(view.rows()[0].buttonEnabled);
}

TEST(PermissionsTab, ReadsTheStatusAgainEverySecondWhileShown) {
    QSet<CapturePermission> granted;
    PermissionsSettingsView view(std::nullopt, [&] { return granted; });
    view.show();
    EXPECT_EQ(view.rows()[3].access, Access::NotAllowed);
    granted = kAll;
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return view.rows()[3].access == Access::Allowed; },
                                             std::chrono::milliseconds(2500)));
}

TEST(CapturePermissions, MicrophoneAndScreenAreOpenAndAccessibilityFollowsTheDesktopBus) {
    const auto allowed = platform::CapturePermissions::allowed();
    EXPECT_TRUE(allowed.contains(CapturePermission::Microphone));
    EXPECT_TRUE(allowed.contains(CapturePermission::ScreenRecording));
    EXPECT_FALSE(platform::CapturePermissions::needsScreenAccess(nullptr));

    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "A D-Bus session");
    ASSERT_FALSE(qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    const auto original = readBusEnabled();
    TZ_REQUIRE_SERVICE(original.has_value(), "The accessibility bus");
    setBusEnabled(false);
    EXPECT_FALSE(platform::CapturePermissions::allowed().contains(CapturePermission::Accessibility));
    tz::test::runTask(platform::CapturePermissions::requestFromSettings(CapturePermission::Accessibility));
    EXPECT_TRUE(platform::CapturePermissions::allowed().contains(CapturePermission::Accessibility));
    setBusEnabled(*original);
}
