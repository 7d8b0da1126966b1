#pragma once

#include "popover/PopoverColors.h"
#include "popover/PopoverSnapshot.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tz::popover {

// The meeting notes card: what each recording state shows, which controls are
// enabled, the warnings, the cost caption and the progress sentence.
struct MeetingNotesPresenter {
    enum class Content { Idle, Busy, Recording };
    enum class Warning { None, PermissionMissing, MicOnly };

    Content content = Content::Idle;
    QString busyText;  // starting, preparing an import, finishing

    // Idle.
    QString costCaption;
    std::optional<QString> preparingLabel;  // the on-device model being prepared

    // Recording.
    bool paused = false;  // the timeline exists and is paused
    ColorToken dot = ColorToken::Red;
    QString stateWord;
    ColorToken stateWordColor = ColorToken::Secondary;
    bool screenshotEnabled = true;
    bool coachShown = false;  // the coach button and the coach status row
    bool coachEnabled = true;
    bool pauseOffersResume = false;  // the pause button resumes (else it pauses)
    QString pauseText;               // empty: the icon alone
    QString pauseIcon;
    QString pauseHelp;
    QString pauseAccessibleName;
    Warning warning = Warning::None;
    QString warningText;
    std::optional<QString> screenshotNote;
    // The recording is losing audio: why, in red above the meter, with the
    // state word "Recording failing".
    std::optional<QString> recordingProblem;
    bool syncControls = false;  // the note sync toggles
    bool projectMenu = false;   // the project menu under them

    // Every state.
    std::optional<QString> progressText;
    bool recentNotesTray = false;

    static MeetingNotesPresenter make(const PopoverSnapshot& s);

    // The clock's text: "mm:ss" below an hour, "h:mm:ss" from there on.
    static QString elapsedString(double seconds);
    // The active recording time at `now`; 0 without a timeline.
    static double elapsedSeconds(const std::optional<RecordingTimeline>& timeline, const QDateTime& now);
    // The sentence of the progress row; meant for a list that is not empty.
    static QString activeNotesProgressText(const QList<TranscriptionJob>& jobs);

    static constexpr const char* kTitle = "Meeting notes";
    static constexpr const char* kStart = "Transcribe meeting";
    static constexpr const char* kUploadHelp = "Upload audio or video to transcribe";
    static constexpr const char* kScreenshotHelp = "Capture a screenshot now — embedded at this point in the meeting notes";
    static constexpr const char* kDiscardAccessibleName = "Discard recording";
    static constexpr const char* kDiscardAccessibleHint = "Stops recording and permanently deletes the captured audio and screenshots";
    static constexpr const char* kDiscardHelp = "Discard this recording";
    static constexpr const char* kStop = "Stop & transcribe";
    static constexpr const char* kPausedLabel = "Audio is not being captured";
    static constexpr const char* kOpenSettings = "Open Settings";
};

}  // namespace tz::popover
