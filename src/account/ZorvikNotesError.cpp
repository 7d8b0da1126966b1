/*
 * Builds the notes errors that pair a kind with a sentence for the user. Callers branch on the
 * kind, since two kinds can share one sentence.
 */
#include "account/ZorvikNotesError.h"

namespace tz {

ZorvikNotesError ZorvikNotesError::unexpected(int status, std::optional<QString> message) {
    // The fallback sentence goes only into the description: with no message, message() stays
    // empty. The text is copied before the move below empties the original.
    const QString text = message ? *message : QStringLiteral("Saving to Zorvik failed.");
    return {Kind::Unexpected, text, status, std::move(message)};
}
ZorvikNotesError ZorvikNotesError::notLinked() {
    return {Kind::NotLinked,
            QStringLiteral("Your Zorvik session has expired \u2014 sign in again to save notes there.")};
}
// Reads the same as notLinked() to the user, but ZorvikProjectStore::load() reports only this kind
// to the account manager.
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
ZorvikNotesError ZorvikNotesError::serviceNotConfigured() {
    return {Kind::ServiceNotConfigured,
            QStringLiteral("The Zorvik notes service is not configured correctly. Update Tavi or try again later.")};
}

}  // namespace tz
