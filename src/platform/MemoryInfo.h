#pragma once

#include <cstdint>
#include <optional>

namespace tz::platform {

// The process's physical memory footprint.
class MemoryInfo {
public:
    virtual ~MemoryInfo() = default;
    // Bytes of memory this process holds, or nothing when the system does not tell.
    virtual std::optional<std::uint64_t> physicalFootprint() const = 0;
};

}  // namespace tz::platform
