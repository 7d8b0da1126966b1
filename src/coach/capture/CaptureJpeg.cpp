/*
 * Cuts the crop out of the image, shrinks it at most once, then encodes that same picture at
 * falling qualities until one meets the byte limit. The result carries the size after shrinking,
 * not that of the crop.
 */
#include "coach/capture/CaptureJpeg.h"

#include <QBuffer>

#include <algorithm>

namespace tz::CaptureJpeg {

std::optional<AssistantMessageImage> encode(const QImage& image, const QRect& crop, qint64 maxBytes) {
    const QRect area = crop.intersected(image.rect());
    if (area.isEmpty()) return std::nullopt;
    QImage picture = image.copy(area);
    if (picture.isNull()) return std::nullopt;

    const int longest = std::max(picture.width(), picture.height());
    if (longest > kMaxImageSide) {
        const double factor = double(kMaxImageSide) / longest;
        // Keeps a very thin crop from vanishing: 8192 × 3 has factor 0.25, so its height would
        // truncate to 0 and is raised to 1.
        const int w = std::max(1, int(picture.width() * factor));
        const int h = std::max(1, int(picture.height() * factor));
        const QImage scaled = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!scaled.isNull()) picture = scaled;
    }

    for (const int quality : {80, 60, 40}) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "JPEG", quality) || data.isEmpty()) continue;
        // The limit counts raw JPEG bytes; the base64 text is about a third longer.
        if (data.size() > maxBytes) continue;
        AssistantMessageImage result;
        result.mimeType = QStringLiteral("image/jpeg");
        result.dataBase64 = QString::fromLatin1(data.toBase64());
        result.width = picture.width();
        result.height = picture.height();
        return result;
    }
    return std::nullopt;
}

}  // namespace tz::CaptureJpeg
