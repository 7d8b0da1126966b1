#pragma once

#include "account/AccountModel.h"
#include "account/ZorvikNotesClient.h"
#include "app/RecordingState.h"
#include "audio/RecordingTimeline.h"
#include "core/Settings.h"
#include "transcription/TranscriptionJob.h"

#include <QList>
#include <QString>

#include <optional>

namespace tz {
class AuthManager;
}
namespace tz::app {
class AppState;
}

namespace tz::popover {

// What the tray window shows, copied out of the central state and the account
// manager: the presenters turn it into texts and flags without touching either.
struct PopoverSnapshot {
    // Account.
    std::optional<AuthUser> user;
    std::optional<QString> authMessage;
    QString balanceUnit = QStringLiteral("credit");
    // Header and footer.
    app::ConnectionStatus roomStatus = app::ConnectionStatus::Disconnected;
    bool hasUpdater = false;
    bool writingAvailable = false;
    // Meeting notes.
    app::RecordingState recording;
    std::optional<RecordingTimeline> timeline;
    bool systemAudioPermissionMissing = false;
    QString screenshotNote;  // empty: none
    QString recordingProblem;  // why the running recording loses audio; empty: none
    QList<TranscriptionJob> activeNoteJobs;
    QList<TranscriptionJob> failedJobCards;
    int recentNotes = 0;
    TranscriptionEngine engine = TranscriptionEngine::Cloud;
    LocalModelState localModelState = LocalModel::NotInstalled{};
    bool autoSyncNotes = false;
    bool makeSyncedNotesPrivate = false;
    QList<ZorvikProject> projects;
    std::optional<QString> autoSyncProjectId;
    bool projectsLoading = false;
    bool projectsLoaded = false;
    std::optional<QString> projectsLoadError;

    bool signedIn() const { return user.has_value(); }
    // A signed-in account of the app edition (coach, note sync).
    bool appAccount() const { return user && user->provider == AuthProvider::ZorvikApp; }

    static PopoverSnapshot of(app::AppState& state, const AuthManager* auth);
};

}  // namespace tz::popover
