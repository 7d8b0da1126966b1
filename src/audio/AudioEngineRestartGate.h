#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace tz {

// Lets one start-up (or one restart) run at a time and marks each with a
// generation token, so that a result whose operation was overtaken (by a stop
// or a newer start) is recognised and dropped. Shared between threads.
class AudioEngineRestartGate {
public:
    // A token, or nothing when an operation is already in flight.
    std::optional<std::uint64_t> begin() {
        std::lock_guard lock(mutex_);
        if (inFlight_) return std::nullopt;
        ++generation_;
        inFlight_ = true;
        return generation_;
    }
    bool isCurrent(std::uint64_t token) const {
        std::lock_guard lock(mutex_);
        return inFlight_ && generation_ == token;
    }
    // Ends the operation when the token is still current.
    bool end(std::uint64_t token) {
        std::lock_guard lock(mutex_);
        if (!(inFlight_ && generation_ == token)) return false;
        inFlight_ = false;
        return true;
    }
    // Overtakes whatever runs; returns whether something was in flight.
    bool invalidate() {
        std::lock_guard lock(mutex_);
        ++generation_;
        const bool was = inFlight_;
        inFlight_ = false;
        return was;
    }
    bool inFlight() const {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    bool inFlight_ = false;
};

}  // namespace tz
