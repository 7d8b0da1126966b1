#include "autocomplete/TesseractScreenText.h"

#include "core/Log.h"
#include "core/SerialQueue.h"
#include "platform/ResultGate.h"

#include <tesseract/capi.h>

#include <algorithm>
#include <cmath>

#include <dlfcn.h>

TZ_LOGGING_CATEGORY(lcScreen, "autocomplete-screen")

namespace tz::TesseractScreenText {

namespace {

constexpr double kMaxSide = 2400;

// Tesseract runs its network's layers in OpenMP parallel regions of four
// threads whatever the machine (a num_threads clause: omp_set_num_threads does
// not bound it), and OpenMP's idle threads spin while they wait: on a busy
// desktop one recognition took minutes instead of seconds. With no active
// parallel level allowed, every region on the calling thread runs on that thread
// alone and no team of threads is ever started. The setting is the calling
// thread's own; the runtime is the one Tesseract brought in (none when it was
// built without OpenMP: then there is nothing to set).
void runParallelRegionsOnThisThread() {
    using SetMaxActiveLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels) setMaxActiveLevels(0);
}

}  // namespace

ScreenContext::Lines recognize(const QImage& source, const QRectF& windowFrame) {
    ScreenContext::Lines lines;
    if (source.isNull() || windowFrame.width() <= 0 || windowFrame.height() <= 0) return lines;
    const QImage image = source.convertToFormat(QImage::Format_Grayscale8);
    runParallelRegionsOnThisThread();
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

std::optional<platform::WindowInfo> pickWindow(const QList<platform::WindowInfo>& windows, qint64 pid,
                                               const QRectF& windowFrame) {
    std::optional<platform::WindowInfo> pick;
    double best = 0;
    for (const auto& window : windows) {
        if (window.pid != pid || window.frame.isEmpty()) continue;
        const QRectF f(window.frame);
        const double distance = std::abs(f.left() - windowFrame.left()) + std::abs(f.top() - windowFrame.top()) +
                                std::abs(f.width() - windowFrame.width()) +
                                std::abs(f.height() - windowFrame.height());
        if (!pick || distance < best) {
            pick = window;
            best = distance;
        }
    }
    if (!pick || best >= 80) return std::nullopt;
    return pick;
}

QCoro::Task<ScreenContext::Lines> recognizedLines(std::shared_ptr<platform::ScreenImages> screen,
                                                  std::shared_ptr<platform::ActiveWindow> windows, qint64 pid,
                                                  QRectF windowFrame) {
    if (!screen || !windows || windowFrame.width() <= 40 || windowFrame.height() <= 40) co_return ScreenContext::Lines{};
    const auto window = pickWindow(windows->topLevelWindows(), pid, windowFrame);
    if (!window) co_return ScreenContext::Lines{};
    auto gate = std::make_shared<ResultGate<QImage>>();
    screen->grabWindow(window->id, [gate](const QImage& image, const QString& error) {
        if (image.isNull()) qCWarning(lcScreen, "Screen text failed: %s", qUtf8Printable(error));
        gate->succeed(image);
    });
    const QImage shot = co_await gate->wait({});
    const QRectF frame(window->frame);
    if (shot.isNull() || frame.width() <= 40 || frame.height() <= 40) co_return ScreenContext::Lines{};
    const double scale = std::min(kMaxSide / std::max(frame.width(), frame.height()), 2.0);
    const QImage scaled = shot.scaled(int(frame.width() * scale), int(frame.height() * scale), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation);
    static auto* queue = new SerialQueue(QStringLiteral("team.zorvik.autocomplete-screen"));  // lives as long as the process
    auto recognition = [scaled, frame] { return recognize(scaled, frame); };
    ScreenContext::Lines lines = co_await queue->run(std::move(recognition));
    co_return lines;
}

}  // namespace tz::TesseractScreenText
