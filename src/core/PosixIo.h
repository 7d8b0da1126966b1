#pragma once

#include <cstddef>

namespace tz {

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; returns 0
// or the errno of the failure.
int writeAll(int fd, const char* bytes, std::size_t size);

}  // namespace tz
