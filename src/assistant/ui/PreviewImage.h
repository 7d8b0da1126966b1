#pragma once

#include <QImage>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <stop_token>

namespace tz {

// The largest preview image read from the service, and the largest picture decoded.
inline constexpr qint64 kPreviewImageByteLimit = 10 * 1024 * 1024;
inline constexpr int kPreviewImageSideLimit = 8192;

// Decodes an image with Qt's image reader within the side limit; a null image otherwise.
QImage decodePreviewImage(const QByteArray& data);

// Downloads and decodes the image at `url`: only a web address (https, or http
// to this machine), a 2xx reply of at most the byte limit. Throws on failure.
QCoro::Task<QImage> loadPreviewImage(QUrl url, std::stop_token stop);

}  // namespace tz
