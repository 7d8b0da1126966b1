#pragma once

#include <stdexcept>

namespace tz {

// Thrown by a cancellable wait whose stop token was triggered.
class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("Cancelled") {}
};

}  // namespace tz
