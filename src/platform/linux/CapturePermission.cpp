#include "platform/CapturePermission.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMessageBox>
#include <QPushButton>

namespace tz::platform::CapturePermissions {

namespace {
const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");
constexpr int kCallTimeoutMs = 2000;
}  // namespace

bool accessibilityEnabled() {
    // A Qt app forced to expose itself counts too: its own toolkit switch is on.
    if (qEnvironmentVariableIntValue("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != 0) return true;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface properties(kBusService, kBusPath, kProperties, bus);
    if (!properties.isValid()) return false;
    properties.setTimeout(kCallTimeoutMs);
    QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), kStatus, QStringLiteral("IsEnabled"));
    return reply.isValid() && reply.value().variant().toBool();
}

bool enableAccessibility() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface properties(kBusService, kBusPath, kProperties, bus);
    if (!properties.isValid()) return false;
    properties.setTimeout(kCallTimeoutMs);
    QDBusReply<void> reply = properties.call(QStringLiteral("Set"), kStatus, QStringLiteral("IsEnabled"),
                                             QVariant::fromValue(QDBusVariant(true)));
    return reply.isValid();
}

QSet<CapturePermission> allowed() {
    QSet<CapturePermission> result{CapturePermission::Microphone, CapturePermission::ScreenRecording};
    if (accessibilityEnabled()) result.insert(CapturePermission::Accessibility);
    return result;
}

QCoro::Task<void> requestFromSettings(CapturePermission permission) {
    if (permission == CapturePermission::Accessibility) enableAccessibility();
    co_return;
}

void askAgain(CapturePermission permission, const QString& title, const QString& message, const QString& dismiss) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(title);
    box.setInformativeText(message);
    QPushButton* turnOn = nullptr;
    if (permission == CapturePermission::Accessibility)
        turnOn = box.addButton(QStringLiteral("Turn On Accessibility"), QMessageBox::AcceptRole);
    box.addButton(dismiss, QMessageBox::RejectRole);
    box.activateWindow();
    box.exec();
    if (turnOn && box.clickedButton() == turnOn) enableAccessibility();
}

bool needsScreenAccess(const std::exception_ptr&) {
    // Screen images need no permission here; a failed capture is an ordinary failure.
    return !allowed().contains(CapturePermission::ScreenRecording);
}

}  // namespace tz::platform::CapturePermissions
