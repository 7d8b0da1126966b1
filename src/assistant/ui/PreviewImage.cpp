/*
 * Fetches a preview picture and decodes it, bounding both the bytes received and the sides of the
 * picture. The decoder answers failure with a null image; the loader turns that, a refused address
 * or a status outside 2xx into an exception.
 */
#include "assistant/ui/PreviewImage.h"

#include "core/HttpRequest.h"
#include "platform/UrlGate.h"

#include <QBuffer>
#include <QImageReader>

#include <stdexcept>

namespace tz {

QImage decodePreviewImage(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The size is asked for before any pixels are decoded, so an oversized picture is refused
    // before memory is spent on it. A format that cannot tell its size up front is refused as
    // well.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kPreviewImageSideLimit || size.height() > kPreviewImageSideLimit)
        return {};
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

QCoro::Task<QImage> loadPreviewImage(QUrl url, std::stop_token stop) {
    if (!platform::UrlGate::isWebAddress(url)) throw std::runtime_error("not a web address");
    http::Request request;
    request.url = url;
    request.method = "GET";
    request.maxReplyBytes = kPreviewImageByteLimit;
    const http::Response response = co_await http::send(request, stop);
    if (response.status < 200 || response.status > 299) throw std::runtime_error("no image");
    QImage image = decodePreviewImage(response.body);
    if (image.isNull()) throw std::runtime_error("no image");
    co_return image;
}

}  // namespace tz
