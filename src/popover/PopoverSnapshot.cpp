/*
 * Reads the live sources one getter after another and returns the results as a single value; a
 * source that is a null pointer leaves its fields at the struct's defaults.
 */
#include "popover/PopoverSnapshot.h"

#include "account/AuthManager.h"
#include "app/AppState.h"
#include "app/UpdaterManager.h"

namespace tz::popover {

PopoverSnapshot PopoverSnapshot::of(app::AppState& state, const AuthManager* auth) {
    PopoverSnapshot s;
    // Without an account manager the user stays empty, so signedIn() and appAccount() are both
    // false and the unit stays "credit".
    if (auth) {
        s.user = auth->user();
        s.authMessage = auth->authMessage();
        s.balanceUnit = auth->balanceUnit();
    }
    s.roomStatus = state.status();
    s.hasUpdater = app::UpdaterManager::shared().controller() != nullptr;
    s.recording = state.recording();
    s.timeline = state.recordingTimeline();
    s.systemAudioPermissionMissing = state.systemAudioPermissionMissing();
    s.screenshotNote = state.screenshotNote();
    s.recordingProblem = state.recordingWriteError();
    TranscriptionJobs& jobs = state.transcriptionJobs();
    s.activeNoteJobs = jobs.activeNoteJobs();
    s.failedJobCards = jobs.failedJobCards();
    // Just the count is kept, narrowed to int.
    s.recentNotes = static_cast<int>(jobs.recentNotes().size());
    s.engine = state.transcriptionEngine();
    s.localModelState = jobs.localModelState();
    s.autoSyncNotes = state.autoSyncNotes();
    s.makeSyncedNotesPrivate = state.makeSyncedNotesPrivate();
    s.projects = state.zorvikProjects();
    s.autoSyncProjectId = state.autoSyncProjectId();
    // Without a store the two flags stay false and the error empty, while the project list above
    // still comes from the state.
    if (const ZorvikProjectStore* store = state.projectStore()) {
        s.projectsLoading = store->isLoading();
        s.projectsLoaded = store->isLoaded();
        s.projectsLoadError = store->loadError();
    }
    return s;
}

}  // namespace tz::popover
