#pragma once

#include "platform/ScreenImages.h"

namespace tz::platform {

// Screen stills from the X server's root window (the cursor is never part of
// it). This application's windows are hidden for the grab, so what lies below
// them shows, and shown again right after.
class X11ScreenImages final : public ScreenImages {
public:
    // How long hidden windows get to disappear and the windows below them to repaint.
    explicit X11ScreenImages(int settleMs = 150);
    void grabFirstDisplay(bool leaveOutOwnWindows,
                          std::function<void(const QImage& image, const QString& error)> done) override;
    void grabDisplay(int index, bool leaveOutOwnWindows,
                     std::function<void(const QImage& image, const QString& error)> done) override;
    // The window's own drawable: its contents as the X server holds them.
    void grabWindow(quint64 windowId, std::function<void(const QImage& image, const QString& error)> done) override;

private:
    int settleMs_;
};

}  // namespace tz::platform
