#pragma once

#include "assistant/AssistantMessageTypes.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>
#include <stdexcept>

// What capture-and-ask sends besides the question: the selected part of the
// frozen screen as a bounded JPEG, and a file the user chose.
namespace tz::CaptureAttachments {

inline constexpr int kMaxImageSide = 2048;          // pixels on the longest side
inline constexpr qint64 kMaxJpegBytes = 5'000'000;  // bytes of JPEG data
inline constexpr qint64 kMaxFileBytes = 10'000'000;
inline constexpr int kMaxFileNameLength = 180;

// The part `crop` (image pixels) of `image`, scaled down to at most 2048 pixels
// on its longest side, as a JPEG of at most `maxBytes` bytes: the first of the
// qualities 0.8, 0.6 and 0.4 that fits. Nothing when the crop misses the image
// or no quality fits.
std::optional<AssistantMessageImage> encodeJPEG(const QImage& image, const QRect& crop,
                                                qint64 maxBytes = kMaxJpegBytes);

// A chosen file that cannot be sent; what() is the sentence shown to the user.
class AttachmentError : public std::runtime_error {
public:
    enum class Kind { TooLarge, InvalidFile, Unreadable };
    AttachmentError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Reads a chosen file for sending: a regular file of at most 10,000,000 bytes
// (no more than one byte past the limit is ever read), named by its trimmed
// file name cut to 180 characters, typed by its extension. Throws
// AttachmentError (TooLarge, InvalidFile for a name that is empty or a path
// that is no regular file, Unreadable with the system's reason).
AssistantMessageAttachment prepareFile(const QString& path);

}  // namespace tz::CaptureAttachments
