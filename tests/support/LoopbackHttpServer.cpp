/*
 * Serves prepared HTTP/1.1 replies on a loopback port, plain or over TLS with a certificate made
 * by the openssl program. The bytes of each socket gather in buffers_ until tryParse finds a whole
 * request, which is recorded, announced by requestReceived and passed to answer. There queued
 * replies go first, then routes, then a 404. A reply may wait for a delay and a gate before it is
 * written and the connection closed. All of this is driven by Qt signals, so the server's thread
 * needs a running event loop.
 */
#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace tz::test {
namespace {

struct TestCertificate {
    QString certPath;
    QString keyPath;
};

// Made on first use and kept in a temporary directory until the process exits. A failure throws,
// and the next call tries again.
const TestCertificate& testCertificate() {
    static QTemporaryDir dir;
    static TestCertificate cert = [] {
        TestCertificate c{dir.filePath("cert.pem"), dir.filePath("key.pem")};
        QProcess openssl;
        // openssl explains its errors on stderr; merged, they reach the exception text through
        // readAll.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // The address in subjectAltName matches the host that url() uses, as a client's host check
        // needs. -nodes leaves the key without a passphrase, so it can be loaded directly.
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                       "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                       c.keyPath, "-out", c.certPath});
        if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make the test certificate: " + openssl.readAll().toStdString());
        return c;
    }();
    return cert;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// The query is cut off before decoding, so an encoded question mark stays in the path:
// "/a%3Fb?x=1" gives "/a?b".
QString HttpRequest::path() const {
    const int q = target.indexOf('?');
    return QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
}

QUrlQuery HttpRequest::query() const {
    const int q = target.indexOf('?');
    return q < 0 ? QUrlQuery() : QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
}

HttpReply HttpReply::json(const QJsonObject& object, int status) {
    HttpReply r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

HttpReply HttpReply::text(const QByteArray& body, int status, const QByteArray& contentType) {
    HttpReply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

QString LoopbackHttpServer::caCertificatePath() {
    return testCertificate().certPath;
}

// Changes the process-wide default, so clients that take the default configuration afterwards
// accept the test certificate. The flag keeps it from being added twice.
void LoopbackHttpServer::trustTestCertificate() {
    static bool done = false;
    if (done) return;
    done = true;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(QSslCertificate::fromPath(caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(conf);
}

QSslConfiguration LoopbackHttpServer::serverTlsConfiguration() {
    trustTestCertificate();
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QFile certFile(testCertificate().certPath);
    QFile keyFile(testCertificate().keyPath);
    certFile.open(QIODevice::ReadOnly);
    keyFile.open(QIODevice::ReadOnly);
    conf.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    conf.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    return conf;
}

LoopbackHttpServer::LoopbackHttpServer(Mode mode, QObject* parent) : QObject(parent), mode_(mode) {
    if (mode == Mode::Tls) {
        trustTestCertificate();
        auto* ssl = new QSslServer(this);
        ssl->setSslConfiguration(serverTlsConfiguration());
        server_ = ssl;
    } else {
        server_ = new QTcpServer(this);
    }
    // With TLS this signal comes after the handshake, once the socket is in the pending queue;
    // newConnection would come too early.
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) onConnection(socket);
    });
    // Port 0 lets the system choose a free port, which port() and url() then report.
    if (!server_->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the loopback server cannot listen: " + server_->errorString().toStdString());
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

quint16 LoopbackHttpServer::port() const {
    return server_->serverPort();
}

QUrl LoopbackHttpServer::url(const QString& pathAndQuery) const {
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2%3").arg(mode_ == Mode::Tls ? "https" : "http").arg(port()).arg(pathAndQuery));
}

// The first matching route wins, so a later one for the same method and path is not reached.
void LoopbackHttpServer::route(const QByteArray& method, const QString& path, Handler handler) {
    routes_.push_back(Route{method, path, std::move(handler)});
}

// Each queued reply is used once, in the order added, ahead of the routes.
void LoopbackHttpServer::enqueue(const QByteArray& method, const QString& path, HttpReply reply) {
    queued_.push_back(Queued{method, path, std::move(reply)});
}

std::vector<HttpRequest> LoopbackHttpServer::requestsTo(const QString& path) const {
    std::vector<HttpRequest> out;
    for (const auto& r : requests_)
        if (r.path() == path) out.push_back(r);
    return out;
}

void LoopbackHttpServer::onConnection(QTcpSocket* socket) {
    socket->setParent(this);
    buffers_.insert(socket, {});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        buffers_[socket] += socket->readAll();
        tryParse(socket);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        buffers_.remove(socket);
        socket->deleteLater();
    });
    // Data that arrived before readyRead was connected may give no further signal, so it is read
    // here.
    if (socket->bytesAvailable() > 0) {
        buffers_[socket] += socket->readAll();
        tryParse(socket);
    }
}

void LoopbackHttpServer::tryParse(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    HttpRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length", "0").toInt();
    // With headerEnd 50 and a length of 10, 64 bytes are needed; until then the buffer waits for
    // the next readyRead.
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    // This is the last use of the reference: slots and handlers run next, and a closing socket
    // removes its entry from buffers_.
    buffer.remove(0, headerEnd + 4 + length);
    // Stored before the signal, so a slot already finds the request in requests_.
    requests_.push_back(request);
    emit requestReceived();
    answer(socket, request);
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const HttpRequest& request) {
    HttpReply reply;
    bool found = false;
    const QString path = request.path();
    for (auto it = queued_.begin(); it != queued_.end(); ++it) {
        if ((it->method == "*" || it->method == request.method) && it->path == path) {
            // Copied before the erase, which invalidates the iterator.
            reply = it->reply;
            queued_.erase(it);
            found = true;
            break;
        }
    }
    if (!found) {
        for (const auto& r : routes_) {
            if ((r.method == "*" || r.method == request.method) && r.path == path) {
                reply = r.handler(request);
                found = true;
                break;
            }
        }
    }
    if (!found) reply = HttpReply::text("no route for " + request.method + " " + path.toUtf8(), 404);
    if (reply.neverAnswer) return;

    // The client may leave during the delay or while the gate is closed; once the socket is
    // deleted the guard is null and nothing is sent.
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, reply] {
        if (!guard) return;
        if (reply.hangUp) {
            guard->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        guard->write(out);
        guard->flush();
        // Closes only after the pending bytes are written.
        guard->disconnectFromHost();
    };
    // The gate is checked when the delay is over. With 200 ms, a gate opened at 100 means sending
    // at 200, one opened at 500 means sending at 500. The single-shot connection keeps a gate that
    // opens again from sending twice.
    auto sendWhenOpen = [this, send, gate = reply.gate] {
        if (!gate || gate->isOpen())
            send();
        else
            connect(gate.get(), &ReplyGate::opened, this, send, Qt::SingleShotConnection);
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, sendWhenOpen);
    else
        sendWhenOpen();
}

}  // namespace tz::test
