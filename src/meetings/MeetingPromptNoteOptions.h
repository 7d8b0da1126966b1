#pragma once

#include "account/ZorvikNotesClient.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz::meetings {

// The note choices a prompt can carry under its text: sync the finished note,
// keep it private, and its project. A change calls its callback only when the
// value really changed. Main thread only.
class MeetingPromptNoteOptions final : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(bool)> onSyncChange;
        std::function<void(bool)> onPrivacyChange;
        std::function<void(std::optional<QString>)> onProjectChange;
        std::function<QCoro::Task<QList<ZorvikProject>>()> loadProjects;
    };

    MeetingPromptNoteOptions(bool syncWhenDone, bool makePrivate, std::optional<QString> selectedProjectId,
                             QList<ZorvikProject> projects, Callbacks callbacks, QObject* parent = nullptr);

    bool syncWhenDone() const { return syncWhenDone_; }
    bool makePrivate() const { return makePrivate_; }
    std::optional<QString> selectedProjectId() const { return selectedProjectId_; }
    QList<ZorvikProject> projects() const { return projects_; }
    bool isLoadingProjects() const { return isLoadingProjects_; }

    void setSyncWhenDone(bool value);
    void setMakePrivate(bool value);
    void setSelectedProjectId(std::optional<QString> id);

    // Fills the project list once: only while it is empty and no load runs.
    QCoro::Task<void> loadProjectsIfNeeded();

signals:
    void changed();

private:
    bool syncWhenDone_;
    bool makePrivate_;
    std::optional<QString> selectedProjectId_;
    QList<ZorvikProject> projects_;
    bool isLoadingProjects_ = false;
    Callbacks callbacks_;
};

}  // namespace tz::meetings
