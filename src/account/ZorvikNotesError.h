/*
 * Defines the error type that the notes requests throw. The base template turns HTTP statuses and
 * network failures into instances of it, calling back into the factories declared here for the
 * sentences that differ by client.
 */
#pragma once

#include "account/ZorvikServiceError.h"

#include <QString>

#include <optional>

namespace tz {

enum class ZorvikNotesErrorKind {
    Validation,
    RateLimited,
    Server,
    Unexpected,
    Transport,
    NotLinked,
    RelinkRequired,
    ProjectNotAccessible,
    PushInProgress,
    InvalidResponse,
    ServiceNotConfigured,
};

// The failures of the service's JSON requests. what() is the sentence shown to the user.
class ZorvikNotesError : public ZorvikServiceError<ZorvikNotesError, ZorvikNotesErrorKind> {
public:
    static ZorvikNotesError unexpected(int status, std::optional<QString> message);
    static ZorvikNotesError notLinked();
    static ZorvikNotesError relinkRequired();
    static ZorvikNotesError projectNotAccessible();
    static ZorvikNotesError pushInProgress();
    static ZorvikNotesError serviceNotConfigured();

    // Same number as status(), so it is a network error code only when the kind is Transport.
    int code() const { return status(); }  // the transport error code

private:
    // The base's factories construct the derived type, which needs access to the private
    // constructor.
    friend class ZorvikServiceError<ZorvikNotesError, ZorvikNotesErrorKind>;
    ZorvikNotesError(Kind kind, const QString& description, int status = 0, std::optional<QString> message = {},
                     std::optional<double> retryAfter = {})
        : ZorvikServiceError(kind, description, status, std::move(message), retryAfter) {}
};

}  // namespace tz
