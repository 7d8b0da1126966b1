/*
 * Works out what the meeting notes card shows from one snapshot, without touching a widget or
 * keeping state between calls. make starts from the field defaults, fills in the fields of the
 * content that the recording state calls for, and then adds the progress sentence and the recent
 * notes flag, which do not depend on that state. The clock text comes separately from
 * elapsedSeconds and elapsedString, so it can be refreshed without a new snapshot.
 */
#include "popover/MeetingNotesPresenter.h"

#include <cmath>
#include <limits>
#include <variant>

namespace tz::popover {

using Kind = app::RecordingState::Kind;

QString MeetingNotesPresenter::elapsedString(double seconds) {
    // Not a number, negative or beyond a whole number's range: clamp into it.
    long long n = 0;
    // A double too large for long long must not be cast, so from 9.0e18, just under that type's
    // limit, the limit itself is used. Infinity fails isfinite and gives 0, as does NaN.
    if (std::isfinite(seconds) && seconds > 0)
        n = seconds >= 9.0e18 ? std::numeric_limits<long long>::max() : static_cast<long long>(std::trunc(seconds));
    // 3725.9 s is cut to 3725: the 125 s past the hour make 2 minutes and 5 seconds, and the text
    // is "1:02:05".
    const long long minutes = (n % 3600) / 60, secs = n % 60;
    if (n < 3600)
        return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(n / 3600)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

double MeetingNotesPresenter::elapsedSeconds(const std::optional<RecordingTimeline>& timeline, const QDateTime& now) {
    return timeline ? std::max(0.0, timeline->activeDuration(now)) : 0.0;
}

QString MeetingNotesPresenter::activeNotesProgressText(const QList<TranscriptionJob>& jobs) {
    if (jobs.size() == 1) {
        const TranscriptionJob& job = jobs.front();
        // A lone job is named, and its stages are tested in order: transcribing, then pushing;
        // whatever is left reads as sending the follow-up.
        if (job.isTranscribing()) return QStringLiteral("Transcribing ") + job.title + QStringLiteral("…");
        if (std::holds_alternative<PushState::Pushing>(job.pushState))
            return QStringLiteral("Saving ") + job.title + QStringLiteral(" to Zorvik…");
        return QStringLiteral("Sending follow-up for ") + job.title + QStringLiteral("…");
    }
    return QStringLiteral("Processing %1 meeting notes…").arg(jobs.size());
}

MeetingNotesPresenter MeetingNotesPresenter::make(const PopoverSnapshot& s) {
    MeetingNotesPresenter p;
    switch (s.recording.kind) {
    case Kind::Idle: {
        p.content = Content::Idle;
        p.costCaption = QStringLiteral("Mic + meeting audio · speaker notes · ") + costLabel(s.engine, s.balanceUnit);
        if (s.engine == TranscriptionEngine::Local)
            if (const auto* preparing = std::get_if<LocalModel::Preparing>(&s.localModelState))
                p.preparingLabel = preparing->label;
        break;
    }
    case Kind::Starting:
        p.content = Content::Busy;
        p.busyText = QStringLiteral("Starting recording…");
        break;
    case Kind::PreparingImport:
        p.content = Content::Busy;
        p.busyText = QStringLiteral("Preparing audio for transcription…");
        break;
    case Kind::Finishing:
        p.content = Content::Busy;
        p.busyText = QStringLiteral("Finishing recording…");
        break;
    case Kind::Recording: {
        p.content = Content::Recording;
        // Without a timeline the recording counts as running, not paused.
        p.paused = s.timeline && s.timeline->isPaused();
        p.dot = p.paused ? ColorToken::Orange : ColorToken::Red;
        p.stateWord = p.paused ? QStringLiteral("Paused") : QStringLiteral("Recording");
        p.stateWordColor = p.paused ? ColorToken::Orange : ColorToken::Secondary;
        p.screenshotEnabled = !p.paused;
        p.coachShown = s.appAccount();
        p.coachEnabled = !p.paused;
        p.pauseOffersResume = p.paused;
        if (p.paused) {
            p.pauseText = QStringLiteral("Resume");
            p.pauseIcon = QStringLiteral("play.fill");
            p.pauseHelp = QStringLiteral("Resume this recording");
            p.pauseAccessibleName = QStringLiteral("Resume");
        } else {
            p.pauseIcon = QStringLiteral("pause.fill");
            p.pauseHelp = QStringLiteral("Pause without capturing audio");
            p.pauseAccessibleName = QStringLiteral("Pause recording");
        }
        // Both conditions can hold at once; the missing permission wins, and the section shows its
        // Settings button for that warning alone.
        if (s.systemAudioPermissionMissing) {
            p.warning = Warning::PermissionMissing;
            p.warningText = QStringLiteral(
                "Tavi can only capture your microphone right now. Allow system audio to include other participants.");
        } else if (!s.recording.systemAudio) {
            p.warning = Warning::MicOnly;
            p.warningText = QStringLiteral(
                "Mic only — couldn't capture meeting (system) audio, so remote participants won't be included. Check "
                "the output device in your sound settings, then restart the recording.");
        }
        if (!s.screenshotNote.isEmpty()) p.screenshotNote = s.screenshotNote;
        if (!s.recordingProblem.isEmpty()) {
            p.recordingProblem = s.recordingProblem;
            // A pause keeps its own word and colour even with a problem; the problem text is
            // passed on in both cases.
            if (!p.paused) {
                p.stateWord = QStringLiteral("Recording failing");
                p.stateWordColor = ColorToken::Red;
            }
        }
        p.syncControls = s.appAccount();
        p.projectMenu = p.syncControls && s.autoSyncNotes;
        break;
    }
    }
    // Outside the switch, so jobs show their progress during a new recording too. The test also
    // keeps an empty list from activeNotesProgressText, which would answer "Processing 0 meeting
    // notes…".
    if (!s.activeNoteJobs.isEmpty()) p.progressText = activeNotesProgressText(s.activeNoteJobs);
    p.recentNotesTray = s.recentNotes > 0;
    return p;
}

}  // namespace tz::popover
