/*
 * Downloads a picture and decodes it under limits on reply bytes, side length and decoder memory.
 * A null image from decode() means failure, which load() turns into an Error.
 */
#include "assistant/AssistantPreviewImage.h"

#include "core/HttpRequest.h"
#include "platform/UrlGate.h"

#include <QBuffer>
#include <QImageReader>

namespace tz::AssistantPreviewImage {

QImage decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    // Goes by the bytes themselves to find the format.
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kMaxAllocationMegabytes);
    // Asks for the size before decoding, so an oversized picture is refused early. Some formats
    // cannot tell it in advance, hence the second check after read().
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) return {};
    QImage image = reader.read();
    if (image.width() > kMaxSide || image.height() > kMaxSide) return {};
    return image;
}

QCoro::Task<QImage> load(QUrl url, std::stop_token stop) {
    if (!platform::UrlGate::isWebAddress(url)) throw Error("The picture's address is not a web address.");
    http::Request request;
    request.url = url;
    request.method = "GET";
    request.maxReplyBytes = kMaxBytes;
    request.idleTimeout = std::chrono::seconds(30);
    http::Response response;
    try {
        response = co_await http::send(std::move(request), stop);
    } catch (const http::Error&) {
        // Only http::Error is reworded; any other exception reaches the caller unchanged.
        throw Error("The picture could not be loaded.");
    }
    if (response.status < 200 || response.status > 299) throw Error("The picture could not be loaded.");
    QImage image = decode(response.body);
    if (image.isNull()) throw Error("The picture could not be read.");
    co_return image;
}

}  // namespace tz::AssistantPreviewImage
