#include "autocomplete/TesseractScreenText.h"

#include "core/Log.h"
#include "core/SerialQueue.h"
#include "platform/ResultGate.h"

#include <tesseract/capi.h>

#include <algorithm>

TZ_LOGGING_CATEGORY(lcScreen, "autocomplete-screen")

namespace tz::TesseractScreenText {

namespace {

constexpr double kMaxSide = 2400;

}  // namespace

ScreenContext::Lines recognize(const QImage& source, const QRectF& windowFrame) {
    ScreenContext::Lines lines;
    if (source.isNull() || windowFrame.width() <= 0 || windowFrame.height() <= 0) return lines;
    const QImage image = source.convertToFormat(QImage::Format_Grayscale8);
    TessBaseAPI* api = TessBaseAPICreate();
    if (TessBaseAPIInit3(api, nullptr, "eng") != 0) {
        qCWarning(lcScreen, "Screen text failed: the English recognition data could not be loaded");
        TessBaseAPIDelete(api);
        return lines;
    }
    TessBaseAPISetPageSegMode(api, tesseract::PSM_AUTO);
    TessBaseAPISetImage(api, image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
    if (TessBaseAPIRecognize(api, nullptr) == 0) {
        const double sx = windowFrame.width() / image.width();
        const double sy = windowFrame.height() / image.height();
        TessResultIterator* it = TessBaseAPIGetIterator(api);
        if (it) {
            TessPageIterator* page = TessResultIteratorGetPageIterator(it);
            do {
                char* text = TessResultIteratorGetUTF8Text(it, tesseract::RIL_TEXTLINE);
                int left = 0, top = 0, right = 0, bottom = 0;
                if (text && TessPageIteratorBoundingBox(page, tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                    QString line = QString::fromUtf8(text);
                    while (line.endsWith(QLatin1Char('\n'))) line.chop(1);
                    lines.append({line, QRectF(windowFrame.left() + left * sx, windowFrame.top() + top * sy,
                                               (right - left) * sx, (bottom - top) * sy)});
                }
                if (text) TessDeleteText(text);
            } while (TessPageIteratorNext(page, tesseract::RIL_TEXTLINE));
            TessResultIteratorDelete(it);
        }
    } else {
        qCWarning(lcScreen, "Screen text failed: recognition did not run");
    }
    TessBaseAPIEnd(api);
    TessBaseAPIDelete(api);
    return lines;
}

QCoro::Task<ScreenContext::Lines> recognizedLines(std::shared_ptr<platform::ScreenImages> screen, QRectF windowFrame) {
    if (!screen || windowFrame.width() <= 40 || windowFrame.height() <= 40) co_return ScreenContext::Lines{};
    auto gate = std::make_shared<ResultGate<QImage>>();
    screen->grabFirstDisplay(true, [gate](const QImage& image, const QString&) { gate->succeed(image); });
    const QImage shot = co_await gate->wait({});
    const QRect area = windowFrame.toAlignedRect().intersected(shot.rect());
    if (shot.isNull() || area.width() <= 40 || area.height() <= 40) co_return ScreenContext::Lines{};
    QImage window = shot.copy(area);
    const double scale = std::min(kMaxSide / std::max(area.width(), area.height()), 2.0);
    window = window.scaled(int(area.width() * scale), int(area.height() * scale), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    static auto* queue = new SerialQueue(QStringLiteral("team.zorvik.autocomplete-screen"));  // lives as long as the process
    const QRectF frame(area);
    auto job = [window, frame] { return recognize(window, frame); };
    ScreenContext::Lines lines = co_await queue->run(std::move(job));
    co_return lines;
}

}  // namespace tz::TesseractScreenText
