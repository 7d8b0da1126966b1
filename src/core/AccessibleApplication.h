#pragma once

namespace tz {

// The application as assistive technologies see it, with every top-level
// window as its child: the tray window and the floating panels too. Qt leaves
// popup windows (the tray window is one) out of the application's children,
// so a screen reader walking the application never reaches them. Install it
// before the application object answers its first accessibility request
// (first thing in main); later calls do nothing.
namespace AccessibleApplication {
void install();
}

}  // namespace tz
