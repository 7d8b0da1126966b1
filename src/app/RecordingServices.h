#pragma once

#include "audio/MeetingRecorder.h"
#include "transcription/TranscriptionJobs.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "platform/AudioCapture.h"
#include "platform/CapturePermission.h"
#include "platform/ScreenImages.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tz {
class CoachAudioBuffer;
class SerialQueue;
}  // namespace tz

namespace tz::app {

// The live note of a coached call, handed to the transcription job so that the
// final note updates it.
using CoachHandoff = tz::CoachHandoff;

// Where a finished recording goes: the transcription job runner, and the list
// of job cards on which failures before a job exists are shown.
class TranscriptionJobSink {
public:
    virtual ~TranscriptionJobSink() = default;
    // The job takes the upload file, the screenshots and `ownedWorkDir`, which
    // it deletes when it is done.
    virtual void startTranscriptionJob(QString title, QDateTime startedAt, QString filePath, int durationSec,
                                       std::vector<MeetingRecorder::Screenshot> screenshots, QString ownedWorkDir,
                                       std::optional<CoachHandoff> coachHandoff) = 0;
    // A failed card at the head of the list.
    virtual void addFailedJob(QString title, QString message, std::optional<QString> code) = 0;
    // Removes every failed card with this machine code.
    virtual void removeFailedJobs(QString code) = 0;
};

// Meeting-start detection: the state object switches it on only while the
// setting is on, a user is signed in, its own microphone monitor is off and no
// recording is under way.
class MeetingStartDetection {
public:
    virtual ~MeetingStartDetection() = default;
    virtual void setEnabled(bool on) = 0;
};

// End-of-meeting detection during a recording.
class MeetingEndDetection {
public:
    using LastAudibleProvider = std::function<std::optional<QDateTime>()>;
    virtual ~MeetingEndDetection() = default;
    virtual void start(LastAudibleProvider lastAudibleAt) = 0;
    // Invalidates and drops its poll timer.
    virtual void stop() = 0;
    // At its last poll another app had microphone input running.
    virtual bool meetingAppIsCapturing() const = 0;
};

// The meeting cost counter.
class MeetingCostCounting {
public:
    virtual ~MeetingCostCounting() = default;
    virtual bool isActive() const = 0;
    virtual bool startsWithRecording() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The meeting start and end offers on screen, told of the recording's moments.
// Each moment that ends an offer closes the prompt unless the offers say otherwise.
class MeetingPromptControl {
public:
    virtual ~MeetingPromptControl() = default;
    virtual void close() = 0;
    virtual void clearForRecordingStart() { close(); }
    virtual void clearForRecordingEnd() { close(); }
    virtual void recordingPaused() { close(); }
    virtual void recordingResumed() {}
    virtual void recordingBecameRecording() {}
    virtual void recordingLeftRecording() {}
    virtual void popupsSuppressed() { close(); }
    // Meeting detection was switched off: a start offer on screen is withdrawn.
    virtual void detectionSwitchedOff() {}
};

// The call coach's view of a recording.
class CallCoachSession {
public:
    virtual ~CallCoachSession() = default;
    virtual void beginSession(TranscriptionEngine engine, bool systemAudio) = 0;
    // The buffer of the current session's live mix; none when its spool could not be opened.
    virtual std::shared_ptr<CoachAudioBuffer> audioBuffer() const = 0;
    virtual void recordingEnded() = 0;
    virtual std::optional<CoachHandoff> finalizeHandoff() = 0;
    virtual void sessionDiscarded() = 0;
};

// The on-device transcriber's live transcription.
class LiveTranscription {
public:
    virtual ~LiveTranscription() = default;
    // The transcriber's own serial queue; appendMixedAudio() runs only on it.
    virtual SerialQueue& serialQueue() = 0;
    // Begins a live transcription; `language` absent means automatic detection.
    virtual QCoro::Task<void> beginLive(std::optional<QString> language) = 0;
    // One chunk of the live mix (16 kHz mono floats), on serialQueue(), in order.
    virtual void appendMixedAudio(const std::vector<float>& chunk) = 0;
    // Stops accepting audio, waits for a window in progress and resets the live state.
    virtual QCoro::Task<void> discardLive() = 0;
};

// What recording control needs besides the state object itself. Managers that
// are absent are simply not called.
struct RecordingServices {
    std::shared_ptr<platform::AudioSystem> audio;
    std::shared_ptr<platform::ScreenImages> screen;
    Clock* clock = nullptr;  // absent: the system clock
    std::shared_ptr<TranscriptionJobSink> jobs;
    std::shared_ptr<MeetingStartDetection> meetingDetector;
    std::shared_ptr<MeetingEndDetection> meetingEndDetector;
    std::shared_ptr<MeetingCostCounting> meetingCost;
    std::shared_ptr<MeetingPromptControl> meetingPrompt;
    std::shared_ptr<CallCoachSession> coach;
    std::shared_ptr<LiveTranscription> localTranscriber;
    // The permission alert; absent: the desktop's alert, shown from the event loop.
    std::function<void(platform::CapturePermission, QString title, QString message, QString dismiss)> askAgain;
    // Whether an account is signed in; absent: the account manager's answer.
    std::function<bool()> isSignedIn;
    // Whether a permission is granted now; absent: the desktop's answer.
    std::function<bool(platform::CapturePermission)> isGranted;
};

}  // namespace tz::app
