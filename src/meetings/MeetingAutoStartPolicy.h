#pragma once

#include <QString>

namespace tz::meetings {

// Whether a start offer that ran out records by itself.
namespace MeetingAutoStartPolicy {

struct Conditions {
    bool detectionEnabled = false;
    bool popupsSuppressed = false;
    bool signedIn = false;
    bool recordingIdle = false;
    bool meetingAudioContinuing = false;
    bool microphoneAuthorized = false;
    bool preparingForTermination = false;

    bool operator==(const Conditions&) const = default;
    // "Conditions(detectionEnabled: true, popupsSuppressed: false, …)", for the log.
    QString description() const;
};

bool shouldStart(const Conditions& conditions);

}  // namespace MeetingAutoStartPolicy

}  // namespace tz::meetings
