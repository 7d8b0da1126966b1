/*
 * Pairs each assistant-specific failure with the sentence the user reads. Code that has to react
 * differently must go by the kind, since sentences can be shared.
 */
#include "assistant/AssistantMessageError.h"

namespace tz {

namespace {
// Used for both NotLinked and RelinkRequired, so the two look alike to the user.
const QString kSessionExpired = QStringLiteral("Your Zorvik session has expired \u2014 sign in again to ask Tavi.");
}

// `text` is worked out first because `message` is moved away in the return. With no message the
// general sentence is shown, while the stored message stays empty, so callers can still see that
// the service gave none.
AssistantMessageError AssistantMessageError::unexpected(int status, std::optional<QString> message) {
    const QString text = message.value_or(QStringLiteral("Sending to Zorvik failed."));
    return {Kind::Unexpected, text, status, std::move(message)};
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
AssistantMessageError AssistantMessageError::serviceNotConfigured() {
    return {Kind::ServiceNotConfigured,
            QStringLiteral("The Zorvik assistant service is not configured correctly. Update Tavi or try again later.")};
}

}  // namespace tz
