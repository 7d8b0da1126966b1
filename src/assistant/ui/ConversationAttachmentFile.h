#pragma once

#include "assistant/AssistantMessageTypes.h"

#include <QString>

namespace tz {

// The largest file sent with a message.
inline constexpr qint64 kConversationAttachmentLimit = 10'000'000;

// Reads a file the user chose for a message: only a regular file (a folder,
// device or pipe is refused), and never more than the limit plus one byte.
// Returns its trimmed name cut to 180 characters, the MIME type of its
// extension ("application/octet-stream" when unknown) and its contents in
// base64. Throws std::runtime_error with the sentence to show. Blocking: run
// it off the main thread.
AssistantMessageAttachment readConversationAttachment(const QString& path);

}  // namespace tz
