#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace tz::platform {

// Still images of the screen.
class ScreenImages {
public:
    virtual ~ScreenImages() = default;

    // Takes one image of the first display without the mouse cursor. When
    // `leaveOutOwnWindows` is set, this application's windows are hidden for
    // the grab and shown again afterwards. `done` runs on the calling (GUI)
    // thread with the image, or with a null image and the reason.
    virtual void grabFirstDisplay(bool leaveOutOwnWindows,
                                  std::function<void(const QImage& image, const QString& error)> done) = 0;

    // The same for the display at `index` in QGuiApplication::screens(); an
    // index that names no display takes the first one.
    virtual void grabDisplay(int index, bool leaveOutOwnWindows,
                             std::function<void(const QImage& image, const QString& error)> done) = 0;
};

}  // namespace tz::platform
