/*
 * Accepts TLS connections on a loopback port, gathers each request up to its blank line, answers
 * with a head at once and then sends as much of the body as the limit lets through. The public
 * fields are read while answering, so a test sets them before its request. Connections stay in one
 * list until destruction, which is how a later release() reaches answers that have stalled.
 */
#include "support/StreamingHttpsServer.h"

#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace tz::test {

StreamingHttpsServer::StreamingHttpsServer() : server_(new QSslServer(this)) {
    LoopbackHttpServer::trustTestCertificate();
    const QString certPath = LoopbackHttpServer::caCertificatePath();
    QFile certFile(certPath);
    QFile keyFile(QFileInfo(certPath).dir().filePath(QStringLiteral("key.pem")));
    certFile.open(QIODevice::ReadOnly);
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    conf.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_->setSslConfiguration(conf);
    // Port 0 lets the system pick a free port; base() reads it back.
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QSslServer::pendingConnectionAvailable, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied here.
        while (auto* socket = qobject_cast<QSslSocket*>(server_->nextPendingConnection())) {
            auto* client = new Client{socket, {}, false, 0};
            clients_.append(client);
            auto onData = [this, client] {
                // The pointer turns null when the socket is deleted. Bytes that arrive after the
                // answer has begun are ignored, so a connection gets one answer.
                if (!client->socket || client->answering) return;
                client->request += client->socket->readAll();
                if (!client->request.contains("\r\n\r\n")) return;
                client->answering = true;
                ++requests_;
                paths_.append(client->request.split(' ').value(1));
                heads_.append(client->request.left(client->request.indexOf("\r\n\r\n")));
                QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/octet-stream\r\n";
                if (sendLength) head += "Content-Length: " + QByteArray::number(announcedLength.value_or(body.size())) + "\r\n";
                head += "Connection: close\r\n\r\n";
                client->socket->write(head);
                pump(*client);
            };
            connect(socket, &QSslSocket::readyRead, this, onData);
            onData();  // the request may have come with the handshake
        }
    });
}

StreamingHttpsServer::~StreamingHttpsServer() {
    for (Client* client : clients_) {
        if (client->socket) client->socket->abort();
        delete client;
    }
}

QUrl StreamingHttpsServer::base() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(server_->serverPort()));
}

void StreamingHttpsServer::release(qsizetype limit) {
    sendLimit = limit;
    for (Client* client : clients_) {
        // A connection whose request is still incomplete is skipped; it reads the new limit when
        // it is answered.
        if (client->socket && client->answering) pump(*client);
    }
}

void StreamingHttpsServer::pump(Client& client) {
    // With a body of 100 bytes, 30 sent and a limit of 50, bytes 30 to 49 go out. A limit below
    // what was already sent sends nothing.
    const qsizetype until = sendLimit < 0 ? body.size() : std::min(sendLimit, body.size());
    if (until > client.sent) {
        client.socket->write(body.mid(client.sent, until - client.sent));
        client.sent = until;
    }
    if (client.sent == body.size() || (closeAtLimit && client.sent == until)) client.socket->disconnectFromHost();
}

}  // namespace tz::test
