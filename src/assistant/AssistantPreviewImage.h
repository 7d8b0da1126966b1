#pragma once

#include <QByteArray>
#include <QImage>
#include <QUrl>

#include <stdexcept>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

// The pictures of a conversation's attachments, downloaded from the address a
// reply named and decoded by Qt's image reader only, within size limits.
namespace AssistantPreviewImage {

inline constexpr qint64 kMaxBytes = 10 * 1024 * 1024;
inline constexpr int kMaxSide = 8192;            // pixels
inline constexpr int kMaxAllocationMegabytes = 256;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The image in `bytes`, or a null image when it is not one or exceeds the limits.
QImage decode(const QByteArray& bytes);

// Downloads and decodes the picture at `url`, which must be a web address
// (https, or http to this machine). Throws Error, or CancelledError when `stop` is requested.
QCoro::Task<QImage> load(QUrl url, std::stop_token stop = {});

}  // namespace AssistantPreviewImage

}  // namespace tz
