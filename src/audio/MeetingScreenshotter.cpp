/*
 * Turns one screen grab into a JPEG file: the grab's callback is awaited through a gate, the image
 * is encoded in memory, and the bytes then replace the target file in one step. A failure on the
 * way is thrown out of the coroutine before anything new appears under the final name.
 */
#include "audio/MeetingScreenshotter.h"

#include "audio/CaptureError.h"
#include "core/ResultGate.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace tz::MeetingScreenshotter {

QCoro::Task<void> capture(std::shared_ptr<platform::ScreenImages> screen, QString filePath) {
    if (!screen) throw CaptureError(CaptureError::NoScreenshotDisplay, "No display found for the screenshot");
    // Shared with the callback, so the gate lives as long as either side still needs it, the
    // waiting coroutine or the grab.
    auto gate = std::make_shared<ResultGate<QImage>>();
    screen->grabFirstDisplay(true, [gate](const QImage& image, const QString& error) {
        if (!image.isNull())
            gate->succeed(image);
        else if (error.isEmpty() || error == platform::ScreenImages::noDisplayError())
            gate->fail(std::make_exception_ptr(
                CaptureError(CaptureError::NoScreenshotDisplay, "No display found for the screenshot")));
        else
            gate->fail(std::make_exception_ptr(platform::ScreenImagesError(error.toStdString())));
    });
    const QImage image = co_await gate->wait();

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    // JPEG stores no alpha channel, hence RGB32. Encoding into memory first keeps a failed encode
    // away from the disk.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)) || jpeg.isEmpty())
        throw CaptureError(CaptureError::ScreenshotEncodingFailed, "Could not encode the screenshot");

    // Only the user may read the still: it is private before it gets its name.
    QSaveFile file(filePath);
    // Without a successful commit() QSaveFile drops its temporary file, so a short write leaves an
    // older still at this path as it was.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(jpeg) != jpeg.size() || !file.commit())
        throw std::runtime_error("Could not save the screenshot: " + file.errorString().toStdString());
}

}  // namespace tz::MeetingScreenshotter
