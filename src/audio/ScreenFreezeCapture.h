#pragma once

#include "platform/ScreenImages.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QScreen;

// An image of one whole display, for freezing the screen under the pointer
// (capture-and-ask) and for the writing assistant's screenshot. This
// application's windows and the pointer are never in it.
namespace tz::ScreenFreezeCapture {

// The screen under the mouse pointer, else the primary screen; null only when
// there is no screen at all.
QScreen* targetScreen();

// The display identifier of a screen: its place in QGuiApplication::screens().
std::optional<std::uint32_t> displayID(QScreen* screen);

// The display with that identifier (the first display when none has it), at
// `scale` times its size in device-independent pixels, cut toward zero to
// whole pixels. Throws CaptureError 13 when there is no display, and the
// capture's own failure (platform::ScreenImagesError) unchanged.
QCoro::Task<QImage> capture(std::shared_ptr<platform::ScreenImages> screen, std::uint32_t displayID, double scale);

}  // namespace tz::ScreenFreezeCapture
