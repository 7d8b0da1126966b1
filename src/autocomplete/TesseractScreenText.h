#pragma once

#include "autocomplete/ScreenContext.h"
#include "platform/ActiveWindow.h"
#include "platform/ScreenImages.h"

#include <QImage>
#include <QRectF>

#include <memory>

#include <qcoro/qcorotask.h>

namespace tz::TesseractScreenText {

// The text lines Tesseract (English) finds in `image`, whose pixels cover
// `windowFrame` on screen; each line's frame maps back into that rectangle.
// Empty when nothing is found or the engine cannot start. Any thread; it runs
// on the calling thread alone (no OpenMP team is started).
ScreenContext::Lines recognize(const QImage& image, const QRectF& windowFrame);

// The top-level window of `pid` nearest `windowFrame` (the sum of the
// differences of left, top, width and height below 80; the first of equals),
// or nothing.
std::optional<platform::WindowInfo> pickWindow(const QList<platform::WindowInfo>& windows, qint64 pid,
                                               const QRectF& windowFrame);

// Takes an image of that one window (the app's own windows stay as they are),
// scales it to at most 2,400 pixels on its longest side and twice its size,
// and recognises it on a worker thread; the lines are placed in the picked
// window's frame. Empty for a window of 40 points or less either way, and on
// every failure.
QCoro::Task<ScreenContext::Lines> recognizedLines(std::shared_ptr<platform::ScreenImages> screen,
                                                  std::shared_ptr<platform::ActiveWindow> windows, qint64 pid,
                                                  QRectF windowFrame);

}  // namespace tz::TesseractScreenText
