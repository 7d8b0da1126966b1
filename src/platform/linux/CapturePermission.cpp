#include "platform/CapturePermission.h"

#include "platform/linux/A11yStatusSwitch.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tz::platform::CapturePermissions {

namespace {
A11yStatusSwitch& desktopSwitch() {
    static A11yStatusSwitch instance;  // stateless: every answer is read afresh
    return instance;
}

QCoro::Task<void> done() {
    co_return;
}
}  // namespace

bool accessibilityEnabled() {
    return desktopSwitch().isEnabled();
}

bool enableAccessibility() {
    return desktopSwitch().enable();
}

QSet<CapturePermission> allowedWith(const AccessibilitySwitch& accessibility) {
    QSet<CapturePermission> result{CapturePermission::Microphone, CapturePermission::ScreenRecording};
    if (accessibility.isEnabled()) result.insert(CapturePermission::Accessibility);
    return result;
}

QSet<CapturePermission> allowed() {
    return allowedWith(desktopSwitch());
}

// The switch is used at once, before the caller gets the task: the task itself has nothing left to do.
QCoro::Task<void> requestWith(CapturePermission permission, AccessibilitySwitch& accessibility) {
    if (permission == CapturePermission::Accessibility) accessibility.enable();
    return done();
}

QCoro::Task<void> requestFromSettings(CapturePermission permission) {
    return requestWith(permission, desktopSwitch());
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
