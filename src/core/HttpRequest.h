#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz::http {

// The largest reply a JSON request reads by default.
inline constexpr qint64 kJsonReplyLimit = 4 * 1024 * 1024;

using Header = QPair<QByteArray, QByteArray>;

// One HTTP request of a service client.
struct Request {
    QUrl url;
    QByteArray method = "POST";  // "GET", "POST" or another verb
    QByteArray contentType;      // the "Content-Type" header, when not empty
    QByteArray body;
    QList<Header> headers;  // further headers ("Authorization", …)
    // A load that stays idle this long fails with a time-out.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    // A reply whose body is larger fails without being read further.
    qint64 maxReplyBytes = kJsonReplyLimit;
};

struct Response {
    int status = 0;
    QByteArray body;
    QString mimeType;  // the lower-case media type of "Content-Type" without parameters; empty when none
    QList<Header> headers;

    // The value of a header field (names match without regard to case).
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// A load that did not bring a whole reply. Its text never carries the address
// (which may hold a key) or anything of the request.
class Error : public std::runtime_error {
public:
    enum class Kind {
        Transport,        // no connection, time-out, TLS failure, connection lost, malformed reply
        ReplyTooLarge,    // the reply is larger than the request allows
        InsecureAddress,  // neither https nor plain http to this machine
    };
    Error(Kind kind, int networkError);
    Kind kind() const { return kind_; }
    // The QNetworkReply::NetworkError of a transport failure.
    int networkError() const { return networkError_; }

private:
    Kind kind_;
    int networkError_;
};

// Sends `request` and returns the whole reply, whatever its status. The
// request goes out at most once: when the connection closes before an answer,
// the load fails instead of being sent again by the network stack. Each call
// uses a connection of its own and carries no cookies, cache or credentials
// over from another call; redirects are returned, not followed.
// Throws Error, or CancelledError when `stop` is requested.
QCoro::Task<Response> send(Request request, std::stop_token stop = {});

// Whether a request may go to `url`: https, or plain http to this machine only.
bool isSecureOrLoopback(const QUrl& url);
bool isLoopbackHost(const QString& host);

// A link read from a reply: an absolute https URL, or http to this machine;
// otherwise nothing.
std::optional<QUrl> urlFromReply(const QString& text);

}  // namespace tz::http
