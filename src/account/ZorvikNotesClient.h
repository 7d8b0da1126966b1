#pragma once

#include "account/ZorvikNotesError.h"
#include "core/Clock.h"
#include "core/OrderedJson.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

struct ZorvikProject {
    QString id;
    QString name;
    QString description;
    bool isDefault = false;

    static std::optional<ZorvikProject> fromJson(const QJsonValue& value);
    bool operator==(const ZorvikProject&) const = default;
};

struct ZorvikProjectList {
    std::optional<QString> defaultProjectId;
    QList<ZorvikProject> projects;
    bool operator==(const ZorvikProjectList&) const = default;
};

// A request to move a note pushed before into another project.
struct ZorvikNoteMove {
    QString noteId;
    QString sourceProjectId;
    OrderedJson toJson() const;
    bool operator==(const ZorvikNoteMove&) const = default;
};

// The meeting a note belongs to; absent members are left out of the JSON.
struct ZorvikMeetingContext {
    QString externalId;
    std::optional<QString> recurringKey;
    std::optional<QString> title;
    std::optional<QStringList> attendeeEmails;
    OrderedJson toJson() const;
    bool operator==(const ZorvikMeetingContext&) const = default;
};

// An image sent with a pushed note.
struct ZorvikNoteAttachment {
    QString reference;
    QString fileName;
    QString mimeType;
    QString dataBase64;
    OrderedJson toJson() const;
    bool operator==(const ZorvikNoteAttachment&) const = default;
};

struct ZorvikNoteResolution {
    std::optional<QString> source;
    std::optional<QString> reasoning;
    bool operator==(const ZorvikNoteResolution&) const = default;
};

// The result of a successful note push.
struct ZorvikPushedNote {
    bool deduplicated = false;
    QString noteId;
    QString projectId;
    QString projectName;
    std::optional<QUrl> url;
    std::optional<ZorvikNoteResolution> resolution;
    bool updated = false;
    bool operator==(const ZorvikPushedNote&) const = default;
};

// The client of the service's notes API and its shared JSON request.
namespace ZorvikNotesClient {

inline constexpr int kMaxAttachments = 12;
inline constexpr qint64 kMaxAttachmentBytes = 5'000'000;
inline constexpr qint64 kMaxAttachmentTotalBytes = 20'000'000;
inline constexpr int kMaxTitleCharacters = 300;
inline constexpr int kMaxContentCharacters = 300'000;

// The note push body; its fields are written in this order.
struct PushRequest {
    QString token;
    QString title;
    QString content;
    QList<ZorvikNoteAttachment> attachments;
    std::optional<QString> projectId;
    std::optional<QString> projectName;
    std::optional<ZorvikNoteMove> move;
    std::optional<ZorvikMeetingContext> meeting;
    bool isPrivate = false;
    std::optional<bool> enableAssistantChat;
    std::optional<bool> updateIfExists;
    OrderedJson toJson() const;
};

// The reply of the note push.
struct NoteEnvelope {
    bool success = false;
    std::optional<bool> deduplicated;
    std::optional<QString> noteId;
    std::optional<QString> projectId;
    std::optional<QString> projectName;
    std::optional<QString> url;
    std::optional<ZorvikNoteResolution> resolution;
    std::optional<QString> error;
    std::optional<bool> updated;
    static std::optional<NoteEnvelope> fromJson(const QJsonValue& value);
};

// The reply of the project list.
struct ProjectsEnvelope {
    bool success = false;
    std::optional<QString> defaultProjectId;
    std::optional<QList<ZorvikProject>> projects;
    std::optional<QString> error;
    static std::optional<ProjectsEnvelope> fromJson(const QJsonValue& value);
};

QUrl projectsURL();
QUrl notesURL();
QUrl defaultProjectsURL();
QUrl defaultNotesURL();

// The largest reply the shared request reads; a larger one is unreadable.
inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// Posts `body` as JSON, its keys in the order they were inserted, with up to 3
// attempts (each sent exactly once) and returns the 2xx reply's JSON.
// Throws ZorvikNotesError, or CancelledError when `stop` is requested.
QCoro::Task<QJsonValue> sendJson(QUrl url, OrderedJson body, std::stop_token stop = {});

// The shared request, decoding the reply into `Reply` (a type with
// static std::optional<Reply> fromJson(const QJsonValue&)).
template <typename Reply>
QCoro::Task<Reply> send(QUrl url, OrderedJson body, std::stop_token stop = {}) {
    const QJsonValue json = co_await sendJson(std::move(url), std::move(body), stop);
    auto reply = Reply::fromJson(json);
    if (!reply) throw ZorvikNotesError::invalidResponse();
    co_return std::move(*reply);
}

// The error of a non-2xx status, or nothing for a success status.
std::optional<ZorvikNotesError> mapError(int status, const QByteArray& body, std::optional<QByteArray> retryAfter);

QCoro::Task<ZorvikProjectList> listProjects(QString token, std::stop_token stop = {});

QCoro::Task<ZorvikPushedNote> pushNote(QString token, QString title, QString content,
                                       QList<ZorvikNoteAttachment> attachments, std::optional<QString> projectId,
                                       std::optional<ZorvikNoteMove> move, std::optional<ZorvikMeetingContext> meeting,
                                       bool isPrivate, bool enableAssistantChat, bool updateIfExists,
                                       std::stop_token stop = {});

// The images that `markdown` shows (written as ![alt](<file>)) that are
// regular files directly inside the note's folder, within the limits.
QList<ZorvikNoteAttachment> attachments(const QString& markdown, const QString& noteFilePath);

// Test hooks: the clock of the waits between attempts and the idle time-out of one load.
void setClockForTesting(Clock* clock);
void setRequestTimeoutForTesting(int milliseconds);  // 0 restores 60 s

}  // namespace ZorvikNotesClient

}  // namespace tz
