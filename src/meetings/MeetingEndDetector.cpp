/*
 * Polls on a repeating timer and applies two independent rules to decide that a meeting is over:
 * other apps let go of the microphone, or nothing was audible for long enough. Each rule has its
 * own armed flag, so it reports once and then waits until its cause goes away or rearm() is
 * called. start() must come first, as it supplies the source of the last audible time and resets
 * the state of the previous run.
 */
#include "meetings/MeetingEndDetector.h"

#include "core/Log.h"
#include "platform/MicrophoneUse.h"

#include <QStringList>

#include <algorithm>

TZ_LOGGING_CATEGORY(lcMeetingEnd, "meeting-end")

namespace tz::meetings {

QSet<QString> otherCapturingProcesses(platform::MicrophoneUse& microphone) {
    QSet<QString> names;
    for (const platform::CapturingProcess& process : microphone.snapshot().others) names.insert(process.displayName());
    return names;
}

MeetingEndDetector::MeetingEndDetector(platform::MicrophoneUse* microphone, Clock& clock)
    : clock_(clock), startedAt_(clock.now()) {
    capturingProcessesProvider = [microphone]() -> QSet<QString> {
        return microphone ? otherCapturingProcesses(*microphone) : QSet<QString>{};
    };
}

MeetingEndDetector::~MeetingEndDetector() = default;

void MeetingEndDetector::start(std::function<std::optional<QDateTime>()> lastAudibleAt) {
    timer_.cancel();
    sawOtherCapture_ = false;
    quietSince_.reset();
    armed_ = true;
    micReleasePromptRaised_ = false;
    lastLoggedCapturers_.clear();
    meetingAppIsCapturing_ = false;
    lastAudibleAt_ = std::move(lastAudibleAt);
    startedAt_ = now();
    silenceArmed_ = true;
    qCInfo(lcMeetingEnd, "end detection started");
    timer_ = clock_.repeating(Seconds(kPollSeconds), [this] { poll(); });
}

// Leaves sawOtherCapture_ set: if the apps are still quiet after the snooze, the release rule can
// run its grace again without a new capture.
void MeetingEndDetector::rearm() {
    quietSince_.reset();
    armed_ = true;
    micReleasePromptRaised_ = false;
    startedAt_ = now();
    silenceArmed_ = true;
    qCInfo(lcMeetingEnd, "re-armed after keep-recording snooze");
}

void MeetingEndDetector::stop() {
    timer_.cancel();
}

void MeetingEndDetector::poll() {
    const QSet<QString> capturers = capturingProcessesProvider ? capturingProcessesProvider() : QSet<QString>{};
    meetingAppIsCapturing_ = !capturers.isEmpty();
    pollSilence(meetingAppIsCapturing_);

    if (capturers != lastLoggedCapturers_) {
        QStringList names(capturers.begin(), capturers.end());
        names.sort();
        qCInfo(lcMeetingEnd, "capturing apps changed: %s",
               qUtf8Printable(names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))));
        lastLoggedCapturers_ = capturers;
    }

    if (!capturers.isEmpty()) {
        if (micReleasePromptRaised_) {
            micReleasePromptRaised_ = false;
            qCInfo(lcMeetingEnd, "capture resumed — retracting end prompt");
            if (onCaptureResumed) onCaptureResumed();
        }
        sawOtherCapture_ = true;
        quietSince_.reset();
        armed_ = true;
    } else if (sawOtherCapture_ && armed_) {
        if (!quietSince_) {
            qCInfo(lcMeetingEnd, "meeting apps went quiet — prompting in %llds",
                   static_cast<long long>(kReleaseGraceSeconds));
            quietSince_ = now();
        } else if (static_cast<double>(quietSince_->msecsTo(now())) / 1000.0 >= kReleaseGraceSeconds) {
            armed_ = false;
            quietSince_.reset();
            micReleasePromptRaised_ = true;
            qCInfo(lcMeetingEnd, "meeting end detected — prompting");
            if (onMeetingEnded) onMeetingEnded(EndReason::MeetingAppReleasedMic);
        }
    }
}

void MeetingEndDetector::pollSilence(bool meetingAppCapturing) {
    const double threshold = meetingAppCapturing ? kSilenceWhileCapturingSeconds : kSilenceSeconds;
    const std::optional<QDateTime> heard = lastAudibleAt_ ? lastAudibleAt_() : std::nullopt;
    const bool heardSinceStart = heard && *heard > startedAt_;
    // Sound from before the start or the last rearm does not count, so silence is measured from
    // startedAt_ at the earliest. With a start at 10:00:00 and sound last heard at 9:59:50, the 30
    // s limit is reached at 10:00:30.
    const QDateTime reference = heardSinceStart ? *heard : startedAt_;
    const double silence = static_cast<double>(reference.msecsTo(now())) / 1000.0;
    // The threshold can change between polls: after 100 s of silence under the 300 s limit, an app
    // that stops capturing brings it down to 30 s and the prompt comes at that same poll.
    if (silence >= threshold) {
        if (silenceArmed_) {
            silenceArmed_ = false;
            qCInfo(lcMeetingEnd, "nothing audible for %llds — prompting", static_cast<long long>(threshold));
            if (onMeetingEnded) onMeetingEnded(EndReason::Silence);
        }
    } else if (!silenceArmed_ && heardSinceStart) {
        silenceArmed_ = true;
        qCInfo(lcMeetingEnd, "audio resumed — silence detection re-armed");
        if (onAudioResumed) onAudioResumed();
    }
}

}  // namespace tz::meetings
