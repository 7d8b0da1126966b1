#pragma once

#include "support/RunTask.h"
#include "support/Screenshots.h"
#include "support/Services.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace tz::test {


inline void settle(int ms = 150) {
    processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// The screen area of a window as the X server shows it, with a margin.
inline void saveScreenshot(const QWidget* window, const QString& name) {
    const QRect area = window->frameGeometry().adjusted(-12, -12, 12, 12);
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                             .toImage();
    image.save(screenshotPath(name));
}

// xprop's text for one property of a window.
inline QString xprop(const QWidget* window, const QString& property) {
    QByteArray out;
    runProgram(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), property}, 5000,
               &out);
    return QString::fromUtf8(out);
}

inline qulonglong focusedWindow() {
    QByteArray out;
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, 5000, &out);
    return out.trimmed().toULongLong();
}

}  // namespace tz::test
