#pragma once

#include "assistant/AssistantMessageTypes.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

// The selected part of the frozen screen as the bounded JPEG that
// capture-and-ask sends with the question.
namespace tz::CaptureJpeg {

inline constexpr int kMaxImageSide = 2048;          // pixels on the longest side
inline constexpr qint64 kMaxJpegBytes = 5'000'000;  // bytes of JPEG data

// The part `crop` (image pixels) of `image`, scaled down to at most 2048 pixels
// on its longest side, as a JPEG of at most `maxBytes` bytes: the first of the
// qualities 0.8, 0.6 and 0.4 that fits. Nothing when the crop misses the image
// or no quality fits.
std::optional<AssistantMessageImage> encode(const QImage& image, const QRect& crop,
                                         qint64 maxBytes = kMaxJpegBytes);

}  // namespace tz::CaptureJpeg
