/*
 * Finds the screen under the pointer, names it by its index and grabs it as an image of the wanted
 * scale. displayID() and capture() both index QGuiApplication::screens(), so an identifier is good
 * only while that list stays the same. capture() turns the callback of grabDisplay() into
 * something a coroutine can await.
 */
#include "audio/ScreenFreezeCapture.h"

#include "audio/CaptureError.h"
#include "core/ResultGate.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <stdexcept>

namespace tz::ScreenFreezeCapture {
namespace {
CaptureError noDisplay() {
    return CaptureError(CaptureError::NoFreezeDisplay, "No display found for the screenshot");
}
}  // namespace

QScreen* targetScreen() {
    // Without a GUI application, or with none at all, the cast gives null and no screen is asked
    // for.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    const QPoint pointer = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(pointer)) return screen;
    return QGuiApplication::primaryScreen();
}

std::optional<std::uint32_t> displayID(QScreen* screen) {
    if (!screen) return std::nullopt;
    const qsizetype index = QGuiApplication::screens().indexOf(screen);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint32_t>(index);
}

QCoro::Task<QImage> capture(std::shared_ptr<platform::ScreenImages> screen, std::uint32_t displayID, double scale) {
    if (!screen || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) throw noDisplay();
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) throw noDisplay();
    const int index = displayID < static_cast<std::uint32_t>(screens.size()) ? static_cast<int>(displayID) : 0;
    // Read before the wait, so the target size is that of the display as it was when the grab was
    // requested.
    const QSize points = screens.at(index)->geometry().size();

    // Shared with the callback, which may answer after this coroutine is gone.
    auto gate = std::make_shared<ResultGate<QImage>>();
    screen->grabDisplay(index, true, [gate](const QImage& image, const QString& error) {
        if (!image.isNull())
            gate->succeed(image);
        else if (error.isEmpty() || error == platform::ScreenImages::noDisplayError())
            gate->fail(std::make_exception_ptr(noDisplay()));
        else
            gate->fail(std::make_exception_ptr(platform::ScreenImagesError(error.toStdString())));
    });
    const QImage image = co_await gate->wait();

    // At scale 1.25 a 1366×768 display gives 1707.5×960, cut to 1707×960. Since each side is cut
    // separately, the scaling below ignores the aspect ratio.
    const int width = static_cast<int>(std::trunc(points.width() * scale));
    const int height = static_cast<int>(std::trunc(points.height() * scale));
    if (width <= 0 || height <= 0) throw std::invalid_argument("The screenshot scale must be positive");
    if (image.size() == QSize(width, height)) co_return image;
    co_return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace tz::ScreenFreezeCapture
