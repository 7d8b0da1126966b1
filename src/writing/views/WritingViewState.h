#pragma once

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

struct WritingProjectItem {
    QString id;
    QString name;
};

// One saved writing session of the history list.
struct WritingSessionItem {
    QString id;
    QString title;
    double updatedAt = 0;  // milliseconds since 1970
    std::optional<QString> projectName;
};

// A revision's saved screenshot: its MIME type and base64 data.
struct WritingImageItem {
    QString mimeType;
    QString base64;
    int width = 0;
    int height = 0;
};

// One run of a saved session.
struct WritingRevisionItem {
    QString id;
    QString instructions;
    std::optional<QString> draftText;
    std::optional<QString> projectName;
    std::optional<QString> assistantName;
    std::optional<QString> reasoning;
    std::optional<QString> error;
    double createdAt = 0;  // milliseconds since 1970
    std::optional<WritingImageItem> image;
};

// What the writing windows show: a copy of the session manager's published
// state, taken whenever it changes.
struct WritingViewState {
    WritingPhase phase = WritingPhase::Idle;
    QString status;
    std::optional<QString> error;
    // Set when a desktop permission stops the session (the button opens it).
    bool permissionNeeded = false;
    QImage screenshot;
    QString draftText;
    QList<WritingProjectItem> projects;
    QString projectChoice = QStringLiteral("automatic");
    std::optional<QString> sessionId;
    std::optional<QDateTime> generationStartedAt;
    // The history.
    QList<WritingSessionItem> sessions;
    bool historyLoading = false;
    std::optional<QString> nextCursor;
    QList<WritingRevisionItem> revisions;
    std::optional<WritingRevisionItem> selectedRevision;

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
    std::function<void()> openPermissionSettings;
    // Opens the settings window on its Assistant tab.
    std::function<void()> openAssistantSettings;
};

}  // namespace writing
}  // namespace tz
