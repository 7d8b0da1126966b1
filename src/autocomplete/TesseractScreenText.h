#pragma once

#include "autocomplete/ScreenContext.h"
#include "platform/ScreenImages.h"

#include <QImage>
#include <QRectF>

#include <memory>

#include <qcoro/qcorotask.h>

namespace tz::TesseractScreenText {

// The text lines Tesseract (English) finds in `image`, whose pixels cover
// `windowFrame` on screen; each line's frame maps back into that rectangle.
// Empty when nothing is found or the engine cannot start. Any thread.
ScreenContext::Lines recognize(const QImage& image, const QRectF& windowFrame);

// Takes an image of the screen without our own windows, cuts out the window
// (at most 2,400 pixels on its longest side) and recognises it on a worker
// thread. Empty for a window of 40 points or less either way, and on every
// failure. The window's own process is not used: X11 shows what is on screen there.
QCoro::Task<ScreenContext::Lines> recognizedLines(std::shared_ptr<platform::ScreenImages> screen, QRectF windowFrame);

}  // namespace tz::TesseractScreenText
