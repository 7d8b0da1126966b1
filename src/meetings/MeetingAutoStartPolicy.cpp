/*
 * Decides from a set of plain flags whether recording starts by itself, and renders the same flags
 * as text.
 */
#include "meetings/MeetingAutoStartPolicy.h"

namespace tz::meetings::MeetingAutoStartPolicy {

// Five flags must be true and two are vetoes that must be false, so default-constructed Conditions
// never start.
bool shouldStart(const Conditions& c) {
    return c.detectionEnabled && c.signedIn && c.recordingIdle && c.meetingAudioContinuing &&
           c.microphoneAuthorized && !c.popupsSuppressed && !c.preparingForTermination;
}

QString Conditions::description() const {
    const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    // The arguments must follow the numbered placeholders, whose order differs from shouldStart().
    return QStringLiteral(
               "Conditions(detectionEnabled: %1, popupsSuppressed: %2, signedIn: %3, recordingIdle: %4, "
               "meetingAudioContinuing: %5, microphoneAuthorized: %6, preparingForTermination: %7)")
        .arg(b(detectionEnabled), b(popupsSuppressed), b(signedIn), b(recordingIdle), b(meetingAudioContinuing),
             b(microphoneAuthorized), b(preparingForTermination));
}

}  // namespace tz::meetings::MeetingAutoStartPolicy
