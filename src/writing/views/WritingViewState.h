#pragma once

#include "account/ZorvikNotesClient.h"
#include "writing/WritingRecords.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tz {

class AskTaviComposer;

namespace writing {

// The writing session's phases as the windows tell them apart.
enum class WritingPhase { Idle, Capturing, Composing, Generating, Finished, History };

// What the writing windows show: a copy of the session manager's published
// state, taken whenever it changes.
struct WritingViewState {
    WritingPhase phase = WritingPhase::Idle;
    QString status;
    std::optional<QString> error;
    // Set when a desktop permission stops the session (the button opens it).
    bool permissionNeeded = false;
    // A sentence of the windows' own after the user acted on the failure (the
    // accessibility switch turned on); shown in place of the failure.
    std::optional<QString> notice;
    QImage screenshot;
    QString draftText;
    QList<ZorvikProject> projects;
    QString projectChoice = QStringLiteral("automatic");
    std::optional<QString> sessionId;
    std::optional<QDateTime> generationStartedAt;
    // The history.
    QList<WritingSessionSummary> sessions;
    bool historyLoading = false;
    std::optional<QString> nextCursor;
    QList<WritingRevision> revisions;
    std::optional<WritingRevision> selectedRevision;

    bool isBusy() const { return phase == WritingPhase::Capturing || phase == WritingPhase::Generating; }
};

// The session manager's operations as the windows call them.
struct WritingActions {
    std::function<void(std::optional<QString> revising)> trigger;
    std::function<void()> generate;
    std::function<void()> cancel;
    std::function<void()> openHistory;
    std::function<void(bool more)> loadHistory;
    std::function<void(QString id)> openSession;
    std::function<void(QString id)> openRevision;
    // Clears the shown revision without asking the service.
    std::function<void()> clearRevision;
    std::function<void()> deleteSelectedSession;
    std::function<void(QString choice)> setProjectChoice;
    // Asks for the missing permission; true when the desktop granted it now.
    std::function<bool()> openPermissionSettings;
    // Opens the settings window on its Assistant tab.
    std::function<void()> openWritingModeSettings;
};

}  // namespace writing
}  // namespace tz
