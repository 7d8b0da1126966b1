#pragma once

#include "assistant/AssistantMessageTypes.h"

#include <QString>

#include <stdexcept>

namespace tz {

// A file the user picked to send with a message, read into an attachment.
namespace AssistantAttachmentFile {

inline constexpr qint64 kMaxBytes = 10'000'000;
inline constexpr int kMaxNameCharacters = 180;

// What went wrong; what() is the sentence shown to the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the regular file at `path` (a link to one counts), at most
// kMaxBytes + 1 bytes of it: its name trimmed and cut to 180 characters, the
// MIME type its extension suggests ("application/octet-stream" when none) and
// its bytes in Base64. Blocks: run it off the main thread. Throws Error.
AssistantMessageAttachment read(const QString& path);

}  // namespace AssistantAttachmentFile

}  // namespace tz
