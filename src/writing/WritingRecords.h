#pragma once

#include "assistant/AssistantMessageTypes.h"
#include "core/OrderedJson.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tz::writing {

// What the service is told about the captured text field. Positions are UTF-16 units.
struct WritingTextboxContext {
    QString appName;
    QString windowTitle;
    QString label;
    QString text;
    QString selectedText;
    qint64 selectionLocation = 0;
    qint64 selectionLength = 0;

    OrderedJson toJson() const;
    // All seven keys are required.
    static std::optional<WritingTextboxContext> fromJson(const QJsonValue& value);
    bool operator==(const WritingTextboxContext&) const = default;
};

// One run of a writing session.
struct WritingRevision {
    QString id;
    QString instructions;
    QString status;  // "completed", "failed", "cancelled"; anything else: still working
    std::optional<QString> draftText;
    std::optional<QString> projectId;
    std::optional<QString> projectName;
    std::optional<QString> assistantName;
    std::optional<QString> reasoning;
    std::optional<QString> error;
    double createdAt = 0;  // milliseconds since 1970-01-01 00:00 UTC
    std::optional<AssistantMessageImage> image;

    static std::optional<WritingRevision> fromJson(const QJsonValue& value);
    bool operator==(const WritingRevision&) const = default;
};

// One row of the session list.
struct WritingSessionSummary {
    QString id;
    QString title;
    double updatedAt = 0;  // milliseconds since 1970-01-01 00:00 UTC
    std::optional<QString> projectName;
    std::optional<QString> assistantName;
    QString status;

    static std::optional<WritingSessionSummary> fromJson(const QJsonValue& value);
    bool operator==(const WritingSessionSummary&) const = default;
};

// The reply of both writing endpoints.
struct WritingEnvelope {
    bool success = false;
    std::optional<QString> sessionId;
    std::optional<QString> runId;
    std::optional<WritingRevision> revision;
    std::optional<QList<WritingSessionSummary>> sessions;
    std::optional<QList<WritingRevision>> revisions;
    std::optional<QString> nextCursor;
    std::optional<QString> error;

    // Nothing when the reply is unreadable as a whole.
    static std::optional<WritingEnvelope> fromJson(const QJsonValue& value);
};

// A writing request the service did not carry out; what() is the text shown, word for word.
class WritingClientError : public std::runtime_error {
public:
    explicit WritingClientError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

}  // namespace tz::writing
