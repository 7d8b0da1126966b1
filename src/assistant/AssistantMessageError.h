/*
 * Defines the error type thrown by the assistant clients, built on a shared service-error
 * template. Instances come from named factories, which keep kind and sentence matched.
 */
#pragma once

#include "account/ZorvikServiceError.h"

#include <QString>

#include <optional>

namespace tz {

// The message client repeats a request for RateLimited, Server, Transport and MessageInProgress; a
// new kind is final unless its isRetried names it.
enum class AssistantMessageErrorKind {
    Validation,
    RateLimited,
    Server,
    Unexpected,
    Transport,
    NotLinked,
    RelinkRequired,
    NoAssistant,
    ImageTooLarge,
    MessageInProgress,
    InvalidResponse,
    ServiceNotConfigured,
};

// The failures of the assistant clients; what() is the sentence shown to the user.
class AssistantMessageError : public ZorvikServiceError<AssistantMessageError, AssistantMessageErrorKind> {
public:
    static AssistantMessageError unexpected(int status, std::optional<QString> message);
    static AssistantMessageError notLinked();
    static AssistantMessageError relinkRequired();
    static AssistantMessageError noAssistant();
    static AssistantMessageError imageTooLarge();
    static AssistantMessageError messageInProgress();
    static AssistantMessageError serviceNotConfigured();

private:
    // The constructor is private, so the base template needs friendship to build the errors its
    // own factories return, such as validation() and fromStatus().
    friend class ZorvikServiceError<AssistantMessageError, AssistantMessageErrorKind>;
    AssistantMessageError(Kind kind, const QString& description, int status = 0,
                          std::optional<QString> message = std::nullopt, std::optional<double> retryAfter = std::nullopt)
        : ZorvikServiceError(kind, description, status, std::move(message), retryAfter) {}
};

}  // namespace tz
