/*
 * Decodes a base64 picture in stages, checking size before each costlier step; a failed stage
 * returns a null image.
 */
#include "writing/WritingImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace tz::writing {

QImage decodeWritingImage(const AssistantMessageImage& image) {
    // Base64 holds 3 bytes in 4 characters: refuse an oversized text before decoding it.
    if (image.dataBase64.size() > (kMaxImageBytes / 3 + 1) * 4) return {};
    const auto decoded = QByteArray::fromBase64Encoding(image.dataBase64.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The text bound works in whole groups of 4 characters and can let through 3 bytes more than
    // kMaxImageBytes, so the exact count is checked here.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxImageBytes) return {};
    QBuffer buffer;
    buffer.setData(decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kImageAllocationLimitMB);
    // Asks for the dimensions before the pixels are decoded; a format that cannot tell them is
    // refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxImageSide || size.height() > kMaxImageSide) return {};
    QImage picture;
    if (!reader.read(&picture)) return {};
    return picture;
}

}  // namespace tz::writing
