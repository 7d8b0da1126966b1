#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace tz::test {

struct HttpRequest {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;

    QString path() const;
    QUrlQuery query() const;
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QUrlQuery form() const { return QUrlQuery(QString::fromUtf8(body)); }
};

// Holds back the replies that carry it until the test opens it, so a test can act
// while a request is surely still unanswered.
class ReplyGate final : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return open_; }
    void open() {
        open_ = true;
        emit opened();
    }
signals:
    void opened();

private:
    bool open_ = false;
};

struct HttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;           // wait before answering
    bool hangUp = false;       // close the connection without an answer
    bool neverAnswer = false;  // keep the connection open and silent
    std::shared_ptr<ReplyGate> gate;  // answer only once this is open (after delayMs)

    static HttpReply json(const QJsonObject& object, int status = 200);
    static HttpReply text(const QByteArray& body, int status = 200, const QByteArray& contentType = "text/plain");
};

// An HTTP/1.1 server on 127.0.0.1 for tests, over TLS with a certificate made
// at test time (trusted process-wide once the server starts), or plain.
// Replies come from one-shot queued replies first, then from routes, else 404.
// Every request is recorded.
class LoopbackHttpServer final : public QObject {
    Q_OBJECT
public:
    enum class Mode { Tls, Plain };
    explicit LoopbackHttpServer(Mode mode = Mode::Tls, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const;
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    using Handler = std::function<HttpReply(const HttpRequest&)>;
    // A handler for every request of `method` ("*" for any) whose path is `path`.
    void route(const QByteArray& method, const QString& path, Handler handler);
    // One reply for the next matching request, in order, before routes.
    void enqueue(const QByteArray& method, const QString& path, HttpReply reply);

    const std::vector<HttpRequest>& requests() const { return requests_; }
    std::vector<HttpRequest> requestsTo(const QString& path) const;
    void clearRequests() { requests_.clear(); }

    // The certificate authority that clients must trust (the server's own certificate).
    static QString caCertificatePath();
    // Adds the test certificate to the process's default TLS configuration.
    static void trustTestCertificate();
    // What a loopback TLS server of the tests presents: the test certificate and its key.
    static QSslConfiguration serverTlsConfiguration();

signals:
    void requestReceived();

private:
    void onConnection(QTcpSocket* socket);
    void tryParse(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const HttpRequest& request);

    struct Queued {
        QByteArray method;
        QString path;
        HttpReply reply;
    };
    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };
    Mode mode_;
    QTcpServer* server_;
    std::deque<Queued> queued_;
    std::vector<Route> routes_;
    std::vector<HttpRequest> requests_;
    QMap<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace tz::test
