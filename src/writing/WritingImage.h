#pragma once

#include "assistant/AssistantMessageTypes.h"

#include <QImage>

namespace tz::writing {

// Bounds of a screenshot that comes back from the service.
inline constexpr qint64 kMaxImageBytes = 12 * 1024 * 1024;  // decoded bytes of the file
inline constexpr int kMaxImageSide = 8192;                  // pixels on either side
inline constexpr int kImageAllocationLimitMB = 256;         // what the image reader may allocate

// The picture of a screenshot record from the service; a null image when its
// data is not base64, is larger than the bounds, or does not decode.
QImage decodeWritingImage(const AssistantMessageImage& image);

}  // namespace tz::writing
