#pragma once

#include <stdexcept>

namespace tz::platform {

// Thrown when the login item cannot be changed; what() is the reason shown to the user.
class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the app starts when the user logs in.
class LoginItem {
public:
    // The values keep the numbering of the stored status.
    enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // Both throw LoginItemError on failure.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace tz::platform
