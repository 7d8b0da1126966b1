#include "core/HttpRequest.h"

#include "core/Cancellation.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

namespace tz::http {

namespace {

// How much of a reply Qt may hold before this side reads it.
constexpr qint64 kReadBufferBytes = 256 * 1024;

const char* describe(Error::Kind kind) {
    switch (kind) {
        case Error::Kind::Transport:
            return "The service could not be reached.";
        case Error::Kind::ReplyTooLarge:
            return "The service's reply is too large.";
        case Error::Kind::InsecureAddress:
            return "The service address is not secure.";
    }
    return "The request failed.";
}

// The request body as a device that can be read once and never rewound. When
// the connection closes before an answer, Qt's HTTP layer resends a request
// whose body it can rewind (several times per load); with this body it cannot,
// so the load fails and the caller decides whether to try again.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return data_.size() - position_ + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return position_ >= data_.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min(max, data_.size() - position_);
        if (n <= 0) return position_ >= data_.size() ? -1 : 0;
        memcpy(out, data_.constData() + position_, static_cast<size_t>(n));
        position_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 position_ = 0;
};

struct Download {
    QByteArray body;
    bool tooLarge = false;
};

}  // namespace

Error::Error(Kind kind, int networkError) : std::runtime_error(describe(kind)), kind_(kind), networkError_(networkError) {}

std::optional<QByteArray> Response::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureOrLoopback(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

std::optional<QUrl> urlFromReply(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || !isSecureOrLoopback(url)) return std::nullopt;
    return url;
}

QCoro::Task<Response> send(Request request, std::stop_token stop) {
    if (!isSecureOrLoopback(request.url)) throw Error(Error::Kind::InsecureAddress, QNetworkReply::ProtocolUnknownError);
    if (stop.stop_requested()) throw CancelledError();

    // A manager of its own: a fresh connection, and no cookies, cache or
    // credentials from another request. Released with deleteLater: the reply
    // may still be inside its finished() emission when this coroutine resumes.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> manager(
        new QNetworkAccessManager, [](QNetworkAccessManager* m) { m->deleteLater(); });
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(static_cast<int>(request.idleTimeout.count()));
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // One HTTP/1.1 exchange per connection, the same everywhere.
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    if (!request.contentType.isEmpty()) networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());

    // Every verb gets a body device, an empty one included, so that not even
    // an idempotent GET is sent again behind the caller's back.
    auto* body = new OneShotBody(request.body);
    QNetworkReply* reply = manager->sendCustomRequest(networkRequest, request.method, body);
    body->setParent(reply);
    reply->setReadBufferSize(kReadBufferBytes);

    auto download = std::make_shared<Download>();
    const qint64 limit = request.maxReplyBytes;
    auto refuse = [reply, download] {
        download->tooLarge = true;
        download->body = QByteArray();
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // The announced length is checked before any of the body is read, and the
    // bytes as they arrive, so a reply over the limit is never held in memory.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, download, refuse] {
        if (download->tooLarge) return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit) refuse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit, download, refuse] {
        if (download->tooLarge) return;
        const QByteArray chunk = reply->readAll();
        if (download->body.size() + chunk.size() > limit) {
            refuse();
            return;
        }
        download->body.append(chunk);
    });
    std::stop_callback onStop(stop, [guard = QPointer<QNetworkReply>(reply)] {
        if (guard) QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });

    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    if (stop.stop_requested()) throw CancelledError();
    if (!download->tooLarge && reply->isOpen()) {
        const QByteArray rest = reply->readAll();
        if (download->body.size() + rest.size() > limit)
            download->tooLarge = true;
        else
            download->body.append(rest);
    }
    if (download->tooLarge) throw Error(Error::Kind::ReplyTooLarge, QNetworkReply::UnknownContentError);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A connection that fails after the status line arrived (closed or timed
    // out before the whole body came) is a failed load too, not a short reply.
    const int networkError = static_cast<int>(reply->error());
    if (!status.isValid() || (networkError > 0 && networkError < 200))
        throw Error(Error::Kind::Transport, networkError);

    Response response;
    response.status = status.toInt();
    response.body = std::move(download->body);
    const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    response.mimeType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    for (const auto& pair : reply->rawHeaderPairs()) response.headers.append(Header{pair.first, pair.second});
    co_return response;
}

}  // namespace tz::http
