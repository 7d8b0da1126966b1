#include "platform/linux/X11ScreenImages.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace tz::platform {

X11ScreenImages::X11ScreenImages(int settleMs) : settleMs_(settleMs) {}

namespace {

QImage grabScreen(int index, QString* error) {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        *error = ScreenImages::noDisplayError();
        return {};
    }
    QScreen* screen = index >= 0 && index < screens.size() ? screens.at(index) : screens.first();
    // Window 0 is the root window; the geometry picks the display's part of it.
    const QRect geometry = screen->geometry();
    const QPixmap pixmap = screen->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height());
    QImage image = pixmap.toImage();
    if (image.isNull()) *error = QStringLiteral("The screen could not be read");
    return image;
}

}  // namespace

void X11ScreenImages::grabFirstDisplay(bool leaveOutOwnWindows,
                                       std::function<void(const QImage& image, const QString& error)> done) {
    grabDisplay(0, leaveOutOwnWindows, std::move(done));
}

void X11ScreenImages::grabDisplay(int index, bool leaveOutOwnWindows,
                                  std::function<void(const QImage& image, const QString& error)> done) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        done({}, ScreenImages::noDisplayError());
        return;
    }
    QList<QPointer<QWindow>> hidden;
    if (leaveOutOwnWindows) {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible()) continue;
            hidden.append(window);
            window->setVisible(false);
        }
    }
    if (hidden.isEmpty()) {
        QString error;
        const QImage image = grabScreen(index, &error);
        done(image, error);
        return;
    }
    QTimer::singleShot(settleMs_, qApp, [index, hidden, done = std::move(done)] {
        QString error;
        const QImage image = grabScreen(index, &error);
        for (const auto& window : hidden)
            if (window) window->setVisible(true);
        done(image, error);
    });
}

void X11ScreenImages::grabWindow(quint64 windowId,
                                 std::function<void(const QImage& image, const QString& error)> done) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || !QGuiApplication::primaryScreen()) {
        done({}, ScreenImages::noDisplayError());
        return;
    }
    if (windowId == 0) {
        done({}, QStringLiteral("No window to read"));
        return;
    }
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(WId(windowId)).toImage();
    done(image, image.isNull() ? QStringLiteral("The window could not be read") : QString());
}

}  // namespace tz::platform
