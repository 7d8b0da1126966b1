#pragma once

#include <QSet>
#include <QString>

#include <exception>

#include <qcoro/qcorotask.h>

namespace tz::platform {

class AccessibilitySwitch;

// The three things the app may need the desktop to allow. On Linux the
// microphone and the screen are open to every program of the user; control of
// other apps needs the desktop's accessibility bus to be switched on.
enum class CapturePermission { Microphone, ScreenRecording, Accessibility };

inline size_t qHash(CapturePermission p, size_t seed = 0) {
    return ::qHash(static_cast<int>(p), seed);
}

namespace CapturePermissions {

// All cases, in order.
inline constexpr CapturePermission all[] = {CapturePermission::Microphone, CapturePermission::ScreenRecording,
                                            CapturePermission::Accessibility};

// The permissions granted now; every answer is read afresh. The forms without
// a switch use the desktop's own (the bundle's is the same service).
QSet<CapturePermission> allowedWith(const AccessibilitySwitch& accessibility);
QSet<CapturePermission> allowed();

// Whether the accessibility bus reports itself enabled.
bool accessibilityEnabled();

// Asks the desktop to switch the accessibility bus on; returns whether it was accepted.
bool enableAccessibility();

// The request behind the permissions tab's buttons: switches accessibility on;
// the microphone and the screen need nothing.
QCoro::Task<void> requestWith(CapturePermission permission, AccessibilitySwitch& accessibility);
QCoro::Task<void> requestFromSettings(CapturePermission permission);

// The shared alert for a feature that was refused `permission`: the message,
// the explanation and a dismiss button; for accessibility also a button that
// switches it on.
void askAgain(CapturePermission permission, const QString& title, const QString& message, const QString& dismiss);

// Whether a failed screen capture means that access to the screen is missing.
bool needsScreenAccess(const std::exception_ptr& error);

}  // namespace CapturePermissions
}  // namespace tz::platform
