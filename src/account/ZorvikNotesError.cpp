#include "account/ZorvikNotesError.h"

namespace tz {

ZorvikNotesError::ZorvikNotesError(Kind kind, const QString& description, int status, std::optional<QString> message,
                                   std::optional<double> retryAfter)
    : std::runtime_error(description.toStdString()),
      kind_(kind),
      status_(status),
      message_(std::move(message)),
      retryAfter_(retryAfter) {}

ZorvikNotesError ZorvikNotesError::validation(const QString& message) {
    return {Kind::Validation, message, 0, message};
}
ZorvikNotesError ZorvikNotesError::rateLimited(std::optional<double> retryAfter) {
    return {Kind::RateLimited,
            QStringLiteral("Zorvik is rate limiting requests. Try again in a moment."),
            0,
            {},
            retryAfter};
}
ZorvikNotesError ZorvikNotesError::server(int status, std::optional<QString> message) {
    return {Kind::Server, QStringLiteral("Zorvik is temporarily unavailable. Try again in a moment."), status,
            std::move(message)};
}
ZorvikNotesError ZorvikNotesError::unexpected(int status, std::optional<QString> message) {
    const QString text = message ? *message : QStringLiteral("Saving to Zorvik failed.");
    return {Kind::Unexpected, text, status, std::move(message)};
}
ZorvikNotesError ZorvikNotesError::transport(int code) {
    return {Kind::Transport, QStringLiteral("Could not reach Zorvik. Check your connection and try again."), code};
}
ZorvikNotesError ZorvikNotesError::notLinked() {
    return {Kind::NotLinked,
            QStringLiteral("Your Zorvik session has expired \u2014 sign in again to save notes there.")};
}
ZorvikNotesError ZorvikNotesError::relinkRequired() {
    return {Kind::RelinkRequired,
            QStringLiteral("Your Zorvik session has expired \u2014 sign in again to save notes there.")};
}
ZorvikNotesError ZorvikNotesError::projectNotAccessible() {
    return {Kind::ProjectNotAccessible, QStringLiteral("That project is no longer available. Pick another one.")};
}
ZorvikNotesError ZorvikNotesError::pushInProgress() {
    return {Kind::PushInProgress, QStringLiteral("This meeting is already being saved to Zorvik.")};
}
ZorvikNotesError ZorvikNotesError::invalidResponse() {
    return {Kind::InvalidResponse, QStringLiteral("Zorvik returned an unreadable response.")};
}
ZorvikNotesError ZorvikNotesError::serviceNotConfigured() {
    return {Kind::ServiceNotConfigured,
            QStringLiteral("The Zorvik notes service is not configured correctly. Update Tavi or try again later.")};
}

}  // namespace tz
