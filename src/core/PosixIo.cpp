/*
 * Loops over write(2): if 4 of 10 bytes go out, the next call sends the remaining 6.
 */
#include "core/PosixIo.h"

#include <cerrno>
#include <unistd.h>

namespace tz {

int writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress without an error would otherwise repeat forever.
        if (n == 0) return EIO;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace tz
