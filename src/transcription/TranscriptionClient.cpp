/*
 * Uploads a prepared audio file over HTTP and turns the answer into a parsed response or a typed
 * exception. transcribe() checks the address and the file, then hands the request to uploadOnce(),
 * which reports transport trouble in its result instead of throwing it, so that transcribe() can
 * decide on a single second try. Cancellation and local file errors pass through as exceptions.
 * The body is parsed strictly by TranscribeResponse::fromJson(), and its outcome is weighed
 * together with the HTTP status.
 */
#include "transcription/TranscriptionClient.h"

#include "account/ZorvikEndpoint.h"
#include "core/Cancellation.h"
#include "core/Deployment.h"
#include "core/HttpRequest.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <cmath>
#include <memory>


namespace tz {

namespace {

// Members that may be absent or null, but must have their type when present.
template <typename T, typename Read>
bool readOptional(const QJsonObject& o, const char* key, std::optional<T>& out, Read read) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    auto value = read(v);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

std::optional<QString> readString(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<qint64> readInteger(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // JSON numbers arrive as doubles. The bound lies just below 2^53, up to which a double holds
    // every integer exactly, so the cast loses nothing: 12.0 gives 12, while 12.5 is refused.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<Transcript> readSegments(const QJsonValue& v) {
    if (!v.isArray()) return std::nullopt;
    Transcript segments;
    for (const QJsonValue& item : v.toArray()) {
        auto segment = TranscriptSegment::fromJson(item);
        // One bad segment rejects the whole list, so a transcript with silent gaps is never
        // returned. An empty array is valid and gives an empty transcript.
        if (!segment) return std::nullopt;
        segments.append(*segment);
    }
    return segments;
}

// Failures of the connection that a second try may get past. A time-out is not among them, so an
// upload that used up its limit is not sent again, and neither is one whose TLS handshake failed.
bool isRetryable(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::RemoteHostClosedError:        // the connection was lost
        case QNetworkReply::ContentReSendError:           // lost before an answer (the body is sent once)
        case QNetworkReply::ConnectionRefusedError:       // could not connect to the host
        case QNetworkReply::HostNotFoundError:            // no such host, or the name lookup failed
        case QNetworkReply::NetworkSessionFailedError:    // not connected
        case QNetworkReply::TemporaryNetworkFailureError:
            return true;
        default:
            return false;
    }
}

QString transportMessage(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::TimeoutError:
        // Qt reports its own transfer time-out as a cancelled operation, hence the shared text.
        case QNetworkReply::OperationCanceledError:
            return QStringLiteral("The request timed out.");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("A server with the specified hostname could not be found.");
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("Could not connect to the server.");
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ContentReSendError:
            return QStringLiteral("The network connection was lost.");
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
            return QStringLiteral("The Internet connection appears to be offline.");
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral(
                "An SSL error has occurred and a secure connection to the server cannot be made.");
        default:
            return QStringLiteral("Could not reach the transcription server.");
    }
}

[[noreturn]] void clientError(const QString& message) {
    throw TranscriptionClientError(TranscriptionClientError::kClientFailure, message);
}

// Holds one of three outcomes: `transportFailed` with its `networkError`, `oversized`, or a
// `status` with the `body`. The first two must be tested before the status, which stays 0 in them.
struct Attempt {
    bool transportFailed = false;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    bool oversized = false;
    int status = 0;
    QByteArray body;
};

// One upload, sent once, limited to kTimeLimitSeconds from start to end. The
// file is mapped, not read into memory, and streamed from the mapping.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
QCoro::Task<Attempt> uploadOnce(http::Request request, QString filePath, Clock& clock, std::stop_token stop) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw TranscriptionFileError("Could not read the prepared audio file: " + file.errorString().toStdString());
    const qint64 size = file.size();
    // An empty file cannot be mapped; transcribe() turns it away earlier with a clearer message.
    const uchar* mapped = file.map(0, size);
    if (!mapped)
        throw TranscriptionFileError("Could not read the prepared audio file: " + file.errorString().toStdString());
    // fromRawData() does not copy, so the body points into the mapping. `file` must stay open
    // until the request has ended, which holds because it lives in this coroutine's frame across
    // the wait.
    request.body = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size);

    // Joins two reasons to stop, the caller's token and the time limit, into the one token the
    // request gets. If `stop` is already set, the callback runs as soon as it is built.
    std::stop_source attemptStop;
    std::stop_callback forward(stop, [&attemptStop] { attemptStop.request_stop(); });
    auto timedOut = std::make_shared<bool>(false);
    TimerHandle limit = clock.singleShot(Seconds(TranscriptionClient::kTimeLimitSeconds), [&attemptStop, timedOut] {
        *timedOut = true;
        attemptStop.request_stop();
    });

    Attempt result;
    try {
        const http::Response response = co_await http::send(std::move(request), attemptStop.get_token());
        result.status = response.status;
        result.body = response.body;
    } catch (const CancelledError&) {
        // Both reasons to stop arrive as the same exception, and `timedOut` tells them apart. When
        // the caller has asked to stop too, that wins and the cancellation is passed on; otherwise
        // it becomes a time-out result.
        if (!*timedOut || stop.stop_requested()) throw;
        result.transportFailed = true;
        result.networkError = QNetworkReply::TimeoutError;
    } catch (const http::Error& e) {
        if (e.kind() == http::Error::Kind::ReplyTooLarge) {
            // Kept apart from transport failures, so a reply over the size limit is not requested
            // a second time.
            result.oversized = true;
        } else {
            result.transportFailed = true;
            result.networkError = static_cast<QNetworkReply::NetworkError>(e.networkError());
        }
    }
    // The timer's callback refers to `attemptStop` in this frame, so it must not fire after the
    // return.
    limit.cancel();
    co_return result;
}

}  // namespace

bool TranscriptionTransportError::isTimeout() const {
    // Covers the limit set in uploadOnce(), which is recorded under this code.
    return networkError_ == QNetworkReply::TimeoutError;
}

std::optional<TranscribeResponse> TranscribeResponse::fromJson(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    // `success` is the one required member. JSON without it, such as an error page of another
    // server, counts as no reply, and transcribe() then goes by the HTTP status.
    if (!o.value(QStringLiteral("success")).isBool()) return std::nullopt;
    TranscribeResponse r;
    r.success = o.value(QStringLiteral("success")).toBool();
    // Stops at the first member of the wrong type and then drops the whole reply, so callers never
    // see a partly filled one.
    const bool ok = readOptional(o, "segments", r.segments, readSegments) &&
                    readOptional(o, "languageCode", r.languageCode, readString) &&
                    readOptional(o, "creditsCharged", r.creditsCharged, readInteger) &&
                    readOptional(o, "balance", r.balance, readInteger) &&
                    readOptional(o, "error", r.error, readString) && readOptional(o, "code", r.code, readString);
    if (!ok) return std::nullopt;
    return r;
}

namespace TranscriptionClient {

std::optional<QUrl> transcribeURL(const QString& webSocketURL) {
    QString text = webSocketURL.trimmed();
    if (text.startsWith(QLatin1String("wss://")))
        text = QStringLiteral("https://") + text.mid(6);
    else if (text.startsWith(QLatin1String("ws://")))
        text = QStringLiteral("http://") + text.mid(5);
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) return std::nullopt;
    QString path = url.path();
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        path += QStringLiteral("transcribe");
    else
        path += QStringLiteral("/transcribe");
    // An empty path has become "transcribe" by now; after a host, a URL path must begin with a
    // slash.
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    url.setPath(path);
    return url;
}

bool isAllowedEndpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == QLatin1String("http")) return ServiceAddress::isLoopbackHost(host);
    if (scheme != QLatin1String("https")) return false;
    // Parsed as a URL so that only the host name is compared, in lower case and without a port.
    // The match is exact, so a subdomain does not pass this test.
    const QString roomHost = QUrl(QStringLiteral("https://") + Deployment::current().roomServerHost).host().toLower();
    return (!roomHost.isEmpty() && host == roomHost) || ZorvikEndpoint::isTrusted(url);
}

// The strings are taken by value because the coroutine suspends and may outlive the caller's
// arguments. The address is checked before the file is touched, and nothing is sent until both
// have passed.
QCoro::Task<TranscribeResponse> transcribe(
    QString filePath, int durationSec, QString serverWSURL, std::optional<QString> idToken,
    std::optional<QString> authProvider,
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
    Clock& clock, std::stop_token stop) {
    const auto url = transcribeURL(serverWSURL);
    // The token goes only over TLS to the service's own hosts (plain http to loopback).
    if (!url || !isAllowedEndpoint(*url))
        throw TranscriptionClientError(TranscriptionClientError::kInvalidServerURL, QStringLiteral("Invalid server URL"));

    const QFileInfo info(filePath);
    if (!info.exists()) throw TranscriptionFileError("The prepared audio file could not be found.");
    const qint64 size = info.size();
    if (size < 1) clientError(QStringLiteral("The prepared audio file is empty"));
    if (size > kMaxUploadBytes)
        clientError(QStringLiteral("The prepared audio is too large to upload. Select a shorter file and try again."));

    http::Request request;
    request.url = *url;
    request.contentType = "audio/mp4";
    request.headers.append({"X-Duration-Sec", QByteArray::number(durationSec)});
    if (idToken) request.headers.append({"Authorization", "Bearer " + idToken->toUtf8()});
    if (authProvider) request.headers.append({"X-Auth-Provider", authProvider->toUtf8()});
    // Qt's time-out counts idleness only; uploadOnce() bounds the whole attempt.
    request.idleTimeout = std::chrono::seconds(static_cast<int>(kTimeLimitSeconds));
    request.maxReplyBytes = kMaxReplyBytes;

    // `request` is copied, not moved, because a second attempt may need it. Its body is still
    // empty here; each attempt maps the file anew.
    Attempt attempt = co_await uploadOnce(request, filePath, clock, stop);
    // At most one repeat. The time limit applies to each attempt, so the whole call can last
    // longer than one limit.
    if (attempt.transportFailed && isRetryable(attempt.networkError)) {
        try {
            co_await clock.sleep(Seconds(kRetryDelaySeconds), stop);
        } catch (const CancelledError&) {
            // An interrupted wait still makes the second attempt, at once.
        }
        attempt = co_await uploadOnce(request, filePath, clock, stop);
    }
    if (attempt.transportFailed)
        throw TranscriptionTransportError(attempt.networkError, transportMessage(attempt.networkError));

    if (attempt.oversized)
        clientError(QStringLiteral("The transcription server returned an unreadable response (too large)."));
    const int status = attempt.status;
    const auto reply = TranscribeResponse::fromJson(attempt.body);
    if (reply) {
        // A reply that says it failed goes back to the caller under any status, so that its
        // `error` and `code` are not lost: a 402 with success false is returned. Success true with
        // a 500 contradicts itself and is thrown as an error.
        if ((status >= 200 && status <= 299) || !reply->success) co_return *reply;
        clientError(QStringLiteral("The transcription server returned HTTP %1").arg(status));
    }
    // From here on the body was no readable reply, so only the status can explain the failure.
    if (status == 413)
        clientError(QStringLiteral("The recording is too large to upload. Update Tavi and try the recording again."));
    if (status >= 500 && status <= 599)
        clientError(QStringLiteral("The transcription server is temporarily unavailable (HTTP %1).").arg(status));
    // Also reached by a 200 whose body does not parse.
    clientError(QStringLiteral("The transcription server returned an unreadable response (HTTP %1).").arg(status));
}

}  // namespace TranscriptionClient

}  // namespace tz
