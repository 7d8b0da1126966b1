/*
 * Keeps the note choices and announces each real change in two steps: first changed(), so that a
 * view can redraw, then the matching callback if one is set. The new value is stored before both,
 * so a listener that reads it back sees the current state. The project list arrives later through
 * a coroutine, which reports its start and its end with the same signal.
 */
#include "meetings/MeetingPromptNoteOptions.h"

#include <QPointer>

namespace tz::meetings {

MeetingPromptNoteOptions::MeetingPromptNoteOptions(bool syncWhenDone, bool makePrivate,
                                                   std::optional<QString> selectedProjectId,
                                                   QList<ZorvikProject> projects, Callbacks callbacks, QObject* parent)
    : QObject(parent),
      syncWhenDone_(syncWhenDone),
      makePrivate_(makePrivate),
      selectedProjectId_(std::move(selectedProjectId)),
      projects_(std::move(projects)),
      callbacks_(std::move(callbacks)) {}

void MeetingPromptNoteOptions::setSyncWhenDone(bool value) {
    if (value == syncWhenDone_) return;
    syncWhenDone_ = value;
    emit changed();
    if (callbacks_.onSyncChange) callbacks_.onSyncChange(value);
}

void MeetingPromptNoteOptions::setMakePrivate(bool value) {
    if (value == makePrivate_) return;
    makePrivate_ = value;
    emit changed();
    if (callbacks_.onPrivacyChange) callbacks_.onPrivacyChange(value);
}

void MeetingPromptNoteOptions::setSelectedProjectId(std::optional<QString> id) {
    if (id == selectedProjectId_) return;
    selectedProjectId_ = id;
    emit changed();
    if (callbacks_.onProjectChange) callbacks_.onProjectChange(id);
}

QCoro::Task<void> MeetingPromptNoteOptions::loadProjectsIfNeeded() {
    if (!projects_.isEmpty() || isLoadingProjects_ || !callbacks_.loadProjects) co_return;
    // Set before the wait, so that a second call made meanwhile returns at the check above.
    isLoadingProjects_ = true;
    emit changed();
    QPointer<MeetingPromptNoteOptions> self(this);
    QList<ZorvikProject> loaded;
    try {
        loaded = co_await callbacks_.loadProjects();
    } catch (...) {
        // A failed load leaves the list empty; the menu shows that.
    }
    // The object may be destroyed during the wait; after that no member may be touched.
    if (!self) co_return;
    // After a failed or empty load the list is still empty, so a later call tries again.
    projects_ = loaded;
    isLoadingProjects_ = false;
    emit changed();
}

}  // namespace tz::meetings
