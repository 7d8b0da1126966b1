#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <stdexcept>

namespace tz::platform {

// A failed screen grab, with the capture's own reason as what().
class ScreenImagesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Still images of the screen.
class ScreenImages {
public:
    // The error text of a grab that found no display at all; any other text is
    // the capture's own reason.
    static QString noDisplayError() { return QStringLiteral("No display"); }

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

    // An image of one top-level window (an ActiveWindow id) alone, as large as
    // the window; nothing of this application is hidden or moved for it. The
    // default has none: a null image and the reason.
    virtual void grabWindow(quint64 windowId, std::function<void(const QImage& image, const QString& error)> done) {
        (void)windowId;
        done({}, QStringLiteral("Window images are not available"));
    }
};

}  // namespace tz::platform
