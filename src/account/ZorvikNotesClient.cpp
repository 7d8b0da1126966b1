/*
 * Talks to the note service: lists projects, pushes a finished note and collects the images that
 * go with it. Each call encodes its body as JSON, posts it through sendJson and gets an envelope
 * back, whose success flag and required members are checked before a result is returned. Failures
 * leave as ZorvikNotesError, whether they come from the status, from unreadable JSON or from the
 * envelope. All requests share one timing object, which holds the idle timeout and the clock.
 */
#include "account/ZorvikNotesClient.h"

#include "account/AccountModel.h"
#include "account/ZorvikEndpoint.h"
#include "account/ZorvikRequest.h"
#include "core/Cancellation.h"
#include "core/HttpRequest.h"
#include "core/HttpRetry.h"
#include "core/TextLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>


namespace tz {

namespace {

// Shared by every request of this client; the two testing setters at the end change it for all
// later ones.
ZorvikRequest::Timing g_timing{std::chrono::seconds(60)};

// The kinds of failure after which the same request may be sent again. A push in progress is among
// them because it can end by itself, while a refused project (403) stays refused.
bool isRetried(ZorvikNotesError::Kind kind) {
    return kind == ZorvikNotesError::Kind::RateLimited || kind == ZorvikNotesError::Kind::Server ||
           kind == ZorvikNotesError::Kind::PushInProgress;
}

}  // namespace

std::optional<ZorvikProject> ZorvikProject::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    auto id = json::string(o, "id");
    auto name = json::string(o, "name");
    // Id and name are required. An optional member that cannot be read rejects the project as
    // well; an absent one becomes an empty description or false.
    if (!id || !name) return std::nullopt;
    std::optional<QString> description;
    std::optional<bool> isDefault;
    if (!json::optionalMember(o, "description", description) || !json::optionalMember(o, "isDefault", isDefault))
        return std::nullopt;
    return ZorvikProject{*id, *name, description.value_or(QString()), isDefault.value_or(false)};
}

OrderedJson ZorvikNoteMove::toJson() const {
    return OrderedJson::object({{"noteId", noteId}, {"sourceProjectId", sourceProjectId}});
}

OrderedJson ZorvikMeetingContext::toJson() const {
    // Only the external id is certain to be there. Absent values leave their key out instead of
    // sending null.
    OrderedJson o = OrderedJson::object({{"externalId", externalId}});
    if (recurringKey) o.insert("recurringKey", *recurringKey);
    if (title) o.insert("title", *title);
    if (attendeeEmails) o.insert("attendeeEmails", *attendeeEmails);
    return o;
}

OrderedJson ZorvikNoteAttachment::toJson() const {
    return OrderedJson::object(
        {{"reference", reference}, {"fileName", fileName}, {"mimeType", mimeType}, {"dataBase64", dataBase64}});
}

namespace ZorvikNotesClient {

// Attachments and isPrivate are written in every request, even as an empty array and false. The
// optional members appear only when set, so the service can tell "not given" from a value.
OrderedJson PushRequest::toJson() const {
    OrderedJson files = OrderedJson::array();
    for (const auto& a : attachments) files.append(a.toJson());
    OrderedJson o = OrderedJson::object({{"token", token}, {"title", title}, {"content", content}, {"attachments", files}});
    if (projectId) o.insert("projectId", *projectId);
    if (projectName) o.insert("projectName", *projectName);
    if (move) o.insert("move", move->toJson());
    if (meeting) o.insert("meeting", meeting->toJson());
    o.insert("isPrivate", isPrivate);
    if (enableAssistantChat) o.insert("enableAssistantChat", *enableAssistantChat);
    if (updateIfExists) o.insert("updateIfExists", *updateIfExists);
    return o;
}

std::optional<NoteEnvelope> NoteEnvelope::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    auto success = json::boolean(o, "success");
    // Without a boolean "success" there is no envelope. A false one is still decoded, so that its
    // error text reaches the caller.
    if (!success) return std::nullopt;
    NoteEnvelope e;
    e.success = *success;
    bool ok = json::optionalMember(o, "deduplicated", e.deduplicated) && json::optionalMember(o, "noteId", e.noteId) &&
              json::optionalMember(o, "projectId", e.projectId) &&
              json::optionalMember(o, "projectName", e.projectName) && json::optionalMember(o, "url", e.url) &&
              json::optionalMember(o, "error", e.error) && json::optionalMember(o, "updated", e.updated);
    // A null resolution counts as absent, but a value of another type makes the whole reply
    // invalid.
    if (o.contains("resolution") && !o.value("resolution").isNull()) {
        if (!o.value("resolution").isObject()) return std::nullopt;
        const QJsonObject r = o.value("resolution").toObject();
        ZorvikNoteResolution resolution;
        ok = ok && json::optionalMember(r, "source", resolution.source) &&
             json::optionalMember(r, "reasoning", resolution.reasoning);
        e.resolution = resolution;
    }
    if (!ok) return std::nullopt;
    return e;
}

std::optional<ProjectsEnvelope> ProjectsEnvelope::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    auto success = json::boolean(o, "success");
    if (!success) return std::nullopt;
    ProjectsEnvelope e;
    e.success = *success;
    const bool ok =
        json::optionalMember(o, "defaultProjectId", e.defaultProjectId) && json::optionalMember(o, "error", e.error);
    // Absent or null projects leave the member unset, which listProjects later turns into an empty
    // list.
    if (o.contains("projects") && !o.value("projects").isNull()) {
        if (!o.value("projects").isArray()) return std::nullopt;
        QList<ZorvikProject> projects;
        for (const QJsonValue& v : o.value("projects").toArray()) {
            auto p = ZorvikProject::fromJson(v);
            // One unreadable project rejects the whole list, so the user never gets a shortened
            // one that looks complete.
            if (!p) return std::nullopt;
            projects.append(*p);
        }
        e.projects = projects;
    }
    if (!ok) return std::nullopt;
    return e;
}

QUrl defaultProjectsURL() {
    return ZorvikEndpoint::functionUrl(QStringLiteral("menubarProjects"));
}
QUrl defaultNotesURL() {
    return ZorvikEndpoint::functionUrl(QStringLiteral("menubarPushNote"));
}
QUrl projectsURL() {
    return ZorvikEndpoint::resolve(QStringLiteral("zorvikAppProjectsURL"), QStringLiteral("/api/menubar/projects"),
                                   defaultProjectsURL());
}
QUrl notesURL() {
    return ZorvikEndpoint::resolve(QStringLiteral("zorvikAppNotesURL"), QStringLiteral("/api/menubar/notes"),
                                   defaultNotesURL());
}

// For this service 403 and 409 have a fixed meaning, so body and retry delay are ignored for them.
// Every other status goes through the common mapping, which also receives the error text and the
// delay.
std::optional<ZorvikNotesError> mapError(int status, const QByteArray& body, std::optional<QByteArray> retryAfter) {
    switch (status) {
        case 403:
            return ZorvikNotesError::projectNotAccessible();
        case 409:
            return ZorvikNotesError::pushInProgress();
        default:
            return ZorvikNotesError::fromStatus(status, ZorvikRequest::errorText(body), retryAfter);
    }
}

// The parameters are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<QJsonValue> sendJson(QUrl url, OrderedJson body, std::stop_token stop) {
    http::Request request;
    request.url = url;
    request.method = "POST";
    request.contentType = "application/json";
    request.body = body.toJson();  // encoded once, sent as it is on every attempt
    request.idleTimeout = g_timing.idleTimeout();
    request.maxReplyBytes = kMaxReplyBytes;
    // mapError turns a status into an error and isRetried says whether that error is worth another
    // attempt, so the two have to agree on the kinds they use.
    const http::Response response = co_await ZorvikRequest::post<ZorvikNotesError>(
        std::move(request), g_timing.clock(), ZorvikRequest::replyRules<ZorvikNotesError>(&mapError, &isRetried), stop);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || doc.isNull()) throw ZorvikNotesError::invalidResponse();
    // An array passes here, but both envelopes accept only an object and decode it to nothing.
    co_return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

QCoro::Task<ZorvikProjectList> listProjects(QString token, std::stop_token stop) {
    OrderedJson body = OrderedJson::object();
    body.insert(QStringLiteral("token"), token);
    const auto envelope = co_await send<ProjectsEnvelope>(projectsURL(), std::move(body), stop);
    // The refusal came inside a successful HTTP reply, hence the status 200 in the error.
    if (!envelope.success) throw ZorvikNotesError::unexpected(200, envelope.error);
    co_return ZorvikProjectList{envelope.defaultProjectId, envelope.projects.value_or(QList<ZorvikProject>())};
}

QCoro::Task<ZorvikPushedNote> pushNote(QString token, QString title, QString content,
                                       QList<ZorvikNoteAttachment> attachments, std::optional<QString> projectId,
                                       std::optional<ZorvikNoteMove> move, std::optional<ZorvikMeetingContext> meeting,
                                       bool isPrivate, bool enableAssistantChat, bool updateIfExists,
                                       std::stop_token stop) {
    // Cut first and trimmed afterwards, so the title stays within the limit and does not end in a
    // space left by the cut. A title of spaces only becomes empty and is refused before anything
    // is sent.
    const QString cutTitle = text::firstCharacters(title, kMaxTitleCharacters).trimmed();
    if (cutTitle.isEmpty()) throw ZorvikNotesError::validation(QStringLiteral("title is required"));
    // Content is not trimmed: a text of blanks only is still pushed, and just an empty one is
    // refused.
    const QString cutContent = text::firstCharacters(content, kMaxContentCharacters);
    if (cutContent.isEmpty()) throw ZorvikNotesError::validation(QStringLiteral("content is required"));
    // Surplus attachments are dropped from the end without an error; the note itself still goes
    // out.
    if (attachments.size() > kMaxAttachments) attachments = attachments.mid(0, kMaxAttachments);

    PushRequest request;
    request.token = token;
    request.title = cutTitle;
    request.content = cutContent;
    request.attachments = attachments;
    request.projectId = projectId;
    request.move = move;
    request.meeting = meeting;
    request.isPrivate = isPrivate;
    // Both flags are sent only as true; when false the key is left out of the body.
    if (enableAssistantChat) request.enableAssistantChat = true;
    if (updateIfExists) request.updateIfExists = true;

    const auto envelope = co_await send<NoteEnvelope>(notesURL(), request.toJson(), stop);
    // A note without its id or project id could not be referred to later, so such a reply is an
    // error even with success set.
    if (!envelope.success || !envelope.noteId || !envelope.projectId)
        throw ZorvikNotesError::unexpected(200, envelope.error);
    ZorvikPushedNote note;
    // Missing flags count as false and a missing project name as empty; only the two ids are
    // indispensable.
    note.deduplicated = envelope.deduplicated.value_or(false);
    note.noteId = *envelope.noteId;
    note.projectId = *envelope.projectId;
    note.projectName = envelope.projectName.value_or(QString());
    if (envelope.url) note.url = http::urlFromReply(*envelope.url);
    note.resolution = envelope.resolution;
    note.updated = envelope.updated.value_or(false);
    co_return note;
}

QList<ZorvikNoteAttachment> attachments(const QString& markdown, const QString& noteFilePath) {
    // Matches only destinations in angle brackets: "![plan](<plan.png>)" is found and
    // "![plan](plan.png)" is not.
    static const QRegularExpression image(QStringLiteral("!\\[[^\\]]*\\]\\(<([^>]+)>\\)"));
    QList<ZorvikNoteAttachment> result;
    if (!image.isValid()) return result;
    const QString folder = QDir::cleanPath(QFileInfo(noteFilePath).absolutePath());
    // The folder as the file system resolves it, so that links cannot lead out of it.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    // The canonical path is empty when the folder does not exist, so there is nothing to attach.
    if (realFolder.isEmpty()) return result;
    QSet<QString> used;
    qint64 total = 0;
    auto it = image.globalMatch(markdown);
    while (it.hasNext()) {
        const auto match = it.next();
        if (result.size() >= kMaxAttachments) break;
        const QString destination = match.captured(1);
        // Only attached destinations are in the set: a second mention of an attached image is
        // skipped, while a rejected one is simply checked again.
        if (destination.isEmpty() || used.contains(destination)) continue;
        const QString resolved = QDir::cleanPath(folder + QLatin1Char('/') + destination);
        // Compares the cleaned text of the path. In the folder /notes, "../a.png" becomes /a.png
        // and "sub/a.png" lies in /notes/sub, so both are skipped; "./a.png" stays.
        if (QFileInfo(resolved).absolutePath() != folder) continue;
        // Only a regular file whose real location is the note's own folder.
        const QFileInfo real(QFileInfo(resolved).canonicalFilePath());
        // The text check above cannot see links. A link in the folder that points elsewhere has
        // another real parent, and a broken one has no canonical path at all.
        if (real.filePath().isEmpty() || !real.isFile() || real.absolutePath() != realFolder) continue;
        const qint64 size = real.size();
        // Skips this file only; a smaller image further on may still fit into what is left of the
        // total. Testing the size first avoids opening files that cannot be used.
        if (size <= 0 || size > kMaxAttachmentBytes || total + size > kMaxAttachmentTotalBytes) continue;
        // The type follows the name used in the note, not the name of a link's target. Other
        // extensions are left out.
        const QString extension = QFileInfo(resolved).suffix().toLower();
        QString mime;
        if (extension == QLatin1String("png"))
            mime = QStringLiteral("image/png");
        else if (extension == QLatin1String("webp"))
            mime = QStringLiteral("image/webp");
        else if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
            mime = QStringLiteral("image/jpeg");
        else
            continue;
        QFile file(real.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        // Asks for one byte more than allowed: a file that has grown since its size was read then
        // shows up as too large instead of being attached cut off. The total is checked again for
        // the same reason, with the bytes really read.
        const QByteArray bytes = file.read(kMaxAttachmentBytes + 1);
        if (bytes.isEmpty() || bytes.size() > kMaxAttachmentBytes || total + bytes.size() > kMaxAttachmentTotalBytes)
            continue;
        // The reference keeps the destination exactly as written in the note, so image and text
        // can be matched. Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
        result.append(ZorvikNoteAttachment{destination, QFileInfo(resolved).fileName(), mime,
                                           QString::fromLatin1(bytes.toBase64())});
        used.insert(destination);
        // Counts raw bytes, not the encoded text, which is about a third longer: 3 bytes become 4
        // characters.
        total += bytes.size();
    }
    return result;
}

void setClockForTesting(Clock* clock) {
    g_timing.setClockForTesting(clock);
}
void setRequestTimeoutForTesting(int milliseconds) {
    g_timing.setIdleTimeoutForTesting(milliseconds);
}

}  // namespace ZorvikNotesClient

}  // namespace tz
