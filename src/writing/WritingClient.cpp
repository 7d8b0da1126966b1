/*
 * Builds the JSON requests of the writing assistant, posts them and turns each reply into an
 * envelope or an exception. The two public calls differ only in the body they assemble and the
 * endpoint name they pass on; both end in one shared coroutine, which resolves the address,
 * refuses an unsafe one, sends with retries and judges the final reply. Nothing is kept between
 * calls: token, clock, stop token and callback all arrive as arguments.
 */
#include "writing/WritingClient.h"

#include "account/ZorvikEndpoint.h"
#include "assistant/AssistantMessageError.h"
#include "core/HttpRequest.h"
#include "core/HttpRetry.h"
#include "core/OrderedJson.h"
#include "core/UserDefaults.h"

#include <QJsonDocument>
#include <QLocale>
#include <QNetworkReply>

namespace tz::writing::WritingClient {

namespace {

bool isRetriedStatus(int status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The override of `key` as "<base without slashes at either end>/api/menubar/<name>", or nothing.
std::optional<QUrl> overrideEndpoint(const QString& key, const QString& name) {
    // Nothing is returned both when no override is set and when the joined address does not parse,
    // so the caller moves on to its next choice in either case.
    const std::optional<QUrl> base = ZorvikEndpoint::override(key);
    if (!base) return std::nullopt;
    QString text = base->toString(QUrl::FullyEncoded);
    while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    // The slashes were trimmed so that the join yields exactly one: a base ending in "/x//" gives
    // "/x/api/menubar/writing-start".
    const QUrl url(text + QStringLiteral("/api/menubar/") + name, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// The body of both endpoints goes out once encoded; every attempt sends the same bytes.
QCoro::Task<WritingEnvelope> send(QString name, QByteArray body, Options options) {
    const QUrl url = endpoint(name);
    // The body carries the account's token: never in clear to another machine.
    if (!ServiceAddress::isSafeForToken(url)) throw AssistantMessageError::transport(QNetworkReply::ProtocolUnknownError);
    http::Request request;
    request.url = url;
    request.method = "POST";
    request.contentType = "application/json";
    request.body = std::move(body);
    request.idleTimeout = options.timeout;
    request.maxReplyBytes = kMaxReplyBytes;

    http::RetryRules rules;
    // Returning nothing accepts the reply as final. A 503 on the last attempt is therefore
    // accepted too, and its envelope is read below like that of any other status.
    rules.judgeReply = [](const http::Response& response, bool last) -> std::optional<http::Retry> {
        // The reply's own text and any Retry-After are dropped: the waits are fixed.
        if (isRetriedStatus(response.status) && !last) return http::Retry{};
        return std::nullopt;
    };
    // Returning without a throw leaves the failure to the next attempt. An oversized reply or an
    // insecure address ends the call at once, even on the first attempt.
    rules.judgeFailure = [](const http::Error& error, bool last) {
        if (error.kind() == http::Error::Kind::ReplyTooLarge) throw AssistantMessageError::invalidResponse();
        if (error.kind() == http::Error::Kind::InsecureAddress || last)
            throw AssistantMessageError::transport(error.networkError());
    };
    // Held by reference across the wait below, so a clock passed in the options must outlive the
    // task.
    Clock& clock = options.clock ? *options.clock : Clock::system();
    const http::Response response = co_await http::sendWithRetries(std::move(request), clock, rules, options.stop);

    // Stays empty when the body is not a JSON object, such as a proxy's HTML page; the status
    // alone then decides the error.
    std::optional<WritingEnvelope> envelope;
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parse);
    if (parse.error == QJsonParseError::NoError && document.isObject())
        envelope = WritingEnvelope::fromJson(document.object());
    // Runs before the throws below, so the caller learns of the rejected token even though the
    // call still fails.
    if (response.status == 401 && options.tokenRejected) options.tokenRejected();
    // Status and envelope must agree. A 200 whose success is false falls through: its own error is
    // thrown if it has one, else the message reads "Writing request failed (200)."
    if (response.status == 200 && envelope && envelope->success) co_return std::move(*envelope);
    if (envelope && envelope->error) throw WritingClientError(*envelope->error);
    throw WritingClientError(QStringLiteral("Writing request failed (%1).").arg(response.status));
}

}  // namespace

QUrl endpoint(const QString& name) {
    // Order matters: the writing key wins over the general one, and an unusable writing override
    // falls back to the general.
    for (const QString& key : {QString::fromLatin1(kBaseURLKey), QString::fromLatin1(ZorvikEndpoint::kBaseKey)}) {
        if (auto url = overrideEndpoint(key, name)) return *url;
    }
    // Any name other than "writing-start" leads to the session function.
    return ZorvikEndpoint::functionUrl(name == QLatin1String("writing-start") ? QStringLiteral("menubarWritingStart")
                                                                               : QStringLiteral("menubarWritingSession"));
}

QString languageCode() {
    const QLocale::Language language = QLocale::system().language();
    // The C locale stands for no human language, so its code would mean nothing as a language.
    if (language == QLocale::C || language == QLocale::AnyLanguage) return QStringLiteral("en");
    const QString code = QLocale::languageToCode(language);
    return code.isEmpty() ? QStringLiteral("en") : code;
}

QCoro::Task<WritingEnvelope> start(QString token, QString requestId, std::optional<QString> sessionId,
                                   QString instructions, std::optional<QString> projectId, AssistantMessageImage image,
                                   WritingTextboxContext textbox, Options options) {
    OrderedJson body = OrderedJson::object();
    body.insert(QStringLiteral("token"), token);
    body.insert(QStringLiteral("requestId"), requestId);
    // An absent optional leaves its key out instead of sending null; one holding an empty string
    // is still sent.
    if (sessionId) body.insert(QStringLiteral("sessionId"), *sessionId);
    body.insert(QStringLiteral("instructions"), instructions);
    if (projectId) body.insert(QStringLiteral("projectId"), *projectId);
    body.insert(QStringLiteral("image"), OrderedJson::object({{QStringLiteral("mimeType"), image.mimeType},
                                                              {QStringLiteral("dataBase64"), image.dataBase64},
                                                              {QStringLiteral("width"), image.width},
                                                              {QStringLiteral("height"), image.height}}));
    body.insert(QStringLiteral("textbox"), textbox.toJson());
    body.insert(QStringLiteral("language"), languageCode());
    // Not a coroutine itself: the body is fully encoded here and handed over by value, so the task
    // refers to none of these locals.
    return send(QStringLiteral("writing-start"), body.toJson(), std::move(options));
}

QCoro::Task<WritingEnvelope> sessions(QString token, QString action, std::optional<QString> sessionId,
                                      std::optional<QString> runId, std::optional<QString> cursor, bool includeImage,
                                      Options options) {
    OrderedJson body = OrderedJson::object();
    body.insert(QStringLiteral("token"), token);
    body.insert(QStringLiteral("action"), action);
    if (sessionId) body.insert(QStringLiteral("sessionId"), *sessionId);
    if (runId) body.insert(QStringLiteral("runId"), *runId);
    if (cursor) body.insert(QStringLiteral("cursor"), *cursor);
    body.insert(QStringLiteral("includeImage"), includeImage);
    return send(QStringLiteral("writing-session"), body.toJson(), std::move(options));
}

}  // namespace tz::writing::WritingClient
