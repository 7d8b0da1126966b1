#pragma once

#include <QString>

#include <optional>

namespace tz::GgufFile {

// What keeps the file at `path` from being a complete GGUF file, or nothing:
// unreadable, not GGUF, an unknown version, a header that does not parse, or
// tensor data that reaches past the end of the file (a truncated download), or
// a damaged vocabulary (a token twice, score or type lists that do not match).
std::optional<QString> check(const QString& path);

}  // namespace tz::GgufFile
