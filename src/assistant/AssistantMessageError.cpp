#include "assistant/AssistantMessageError.h"

namespace tz {

namespace {
const QString kSessionExpired = QStringLiteral("Your Zorvik session has expired \u2014 sign in again to ask Tavi.");
}

AssistantMessageError::AssistantMessageError(Kind kind, const QString& description, int status,
                                             std::optional<QString> message, std::optional<double> retryAfter)
    : std::runtime_error(description.toStdString()),
      kind_(kind),
      status_(status),
      message_(std::move(message)),
      retryAfter_(retryAfter) {}

AssistantMessageError AssistantMessageError::validation(const QString& message) {
    return {Kind::Validation, message, 0, message};
}
AssistantMessageError AssistantMessageError::rateLimited(std::optional<double> retryAfter) {
    return {Kind::RateLimited, QStringLiteral("Zorvik is rate limiting requests. Try again in a moment."), 0,
            std::nullopt, retryAfter};
}
AssistantMessageError AssistantMessageError::server(int status, std::optional<QString> message) {
    return {Kind::Server, QStringLiteral("Zorvik is temporarily unavailable. Try again in a moment."), status,
            std::move(message)};
}
AssistantMessageError AssistantMessageError::unexpected(int status, std::optional<QString> message) {
    const QString text = message.value_or(QStringLiteral("Sending to Zorvik failed."));
    return {Kind::Unexpected, text, status, std::move(message)};
}
AssistantMessageError AssistantMessageError::transport(int code) {
    return {Kind::Transport, QStringLiteral("Could not reach Zorvik. Check your connection and try again."), code};
}
AssistantMessageError AssistantMessageError::notLinked() {
    return {Kind::NotLinked, kSessionExpired};
}
AssistantMessageError AssistantMessageError::relinkRequired() {
    return {Kind::RelinkRequired, kSessionExpired};
}
AssistantMessageError AssistantMessageError::noAssistant() {
    return {Kind::NoAssistant, QStringLiteral("Set a default project and assistant in Zorvik first.")};
}
AssistantMessageError AssistantMessageError::imageTooLarge() {
    return {Kind::ImageTooLarge,
            QStringLiteral("The selected area is too large to send. Select a smaller area and try again.")};
}
AssistantMessageError AssistantMessageError::messageInProgress() {
    return {Kind::MessageInProgress, QStringLiteral("This message is already being sent to Zorvik.")};
}
AssistantMessageError AssistantMessageError::invalidResponse() {
    return {Kind::InvalidResponse, QStringLiteral("Zorvik returned an unreadable response.")};
}
AssistantMessageError AssistantMessageError::serviceNotConfigured() {
    return {Kind::ServiceNotConfigured,
            QStringLiteral("The Zorvik assistant service is not configured correctly. Update Tavi or try again later.")};
}

}  // namespace tz
