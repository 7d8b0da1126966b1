#pragma once

#include "core/Clock.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tz::platform {
class MicrophoneUse;
}

namespace tz::meetings {

// Decides, while a meeting is recorded, that it has ended: the other apps that
// recorded from a microphone all stopped for a short grace (release), or
// nothing was audible for a while (silence). Reports when the cause of a
// raised end goes away. This process's own streams never count. Main thread only.
class MeetingEndDetector final {
public:
    enum class EndReason { MeetingAppReleasedMic, Silence };

    static constexpr double kPollSeconds = 2.0;
    static constexpr double kReleaseGraceSeconds = 3.0;
    static constexpr double kSilenceWhileCapturingSeconds = 300;
    static constexpr double kSilenceSeconds = 30;

    // `microphone` gives the other processes that record; none means nobody does.
    explicit MeetingEndDetector(platform::MicrophoneUse* microphone, Clock& clock = Clock::system());
    ~MeetingEndDetector();
    MeetingEndDetector(const MeetingEndDetector&) = delete;
    MeetingEndDetector& operator=(const MeetingEndDetector&) = delete;

    std::function<void(EndReason)> onMeetingEnded;
    std::function<void()> onAudioResumed;
    std::function<void()> onCaptureResumed;

    // The names of the other processes recording now ("pacat", "pid 4711").
    std::function<QSet<QString>()> capturingProcessesProvider;

    // Starts a run: both rules armed, the first poll after 2 s.
    void start(std::function<std::optional<QDateTime>()> lastAudibleAt);
    // Ends a keep-recording snooze: both rules armed afresh, the timer untouched.
    void rearm();
    void stop();

    bool running() const { return timer_.isActive(); }
    // At the latest poll another process recorded; read by the system-audio watchdog.
    bool meetingAppIsCapturing() const { return meetingAppIsCapturing_; }

    // One tick (the timer's work), public for the tests that drive it.
    void poll();

private:
    void pollSilence(bool meetingAppCapturing);
    QDateTime now() const { return clock_.now(); }

    Clock& clock_;
    TimerHandle timer_;
    bool meetingAppIsCapturing_ = false;
    bool sawOtherCapture_ = false;
    std::optional<QDateTime> quietSince_;
    bool armed_ = true;
    bool micReleasePromptRaised_ = false;
    QSet<QString> lastLoggedCapturers_;
    std::function<std::optional<QDateTime>()> lastAudibleAt_;
    QDateTime startedAt_;
    bool silenceArmed_ = true;
};

// The names of the processes other than this one that record from a microphone.
QSet<QString> otherCapturingProcesses(platform::MicrophoneUse& microphone);

}  // namespace tz::meetings
