/*
 * Stands in for the network side of a room connection: a WebSocket server that records and
 * answers, a TCP server that leaves the handshake unanswered, and a proxy that can go dead. They
 * listen on loopback with port 0, so the system picks a free port and url() reports it. They work
 * through Qt signals, so connections and bytes show up once the event loop of their thread has
 * run, and a test has to wait for them.
 */
#pragma once

#include "support/LoopbackHttpServer.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

namespace tz::test {

// A room server on 127.0.0.1 over TLS (wss) or plain (ws) that records what it
// receives and lets the test speak for the other side.
class RoomServer final : public QObject {
public:
    explicit RoomServer(bool tls = true)
        : server_(QStringLiteral("rooms"), tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode) {
        // Set before listen(), so the first handshake already finds the certificate.
        if (tls) server_.setSslConfiguration(LoopbackHttpServer::serverTlsConfiguration());
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                // Moves the socket from the server to this object, which then deletes it. current_
                // follows the newest connection, so after a reconnect the test speaks on the new
                // socket.
                socket->setParent(this);
                current_ = socket;
                connect(socket, &QWebSocket::binaryMessageReceived, this,
                        [this](const QByteArray& bytes) { received_.push_back(bytes); });
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this](const QString& text) { receivedText_.push_back(text); });
            }
        });
    }

    QUrl url() const {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/room")
                        .arg(server_.secureMode() == QWebSocketServer::SecureMode ? "wss" : "ws")
                        .arg(server_.serverPort()));
    }
    int connections() const { return connections_; }
    // Null until a client has connected. A closed socket is still returned until the next
    // connection replaces it.
    QWebSocket* current() const { return current_; }
    const std::vector<QByteArray>& received() const { return received_; }
    const std::vector<QString>& receivedText() const { return receivedText_; }
    // Empties the binary record alone; text messages and the connection count stay.
    void clear() { received_.clear(); }

private:
    QWebSocketServer server_;
    QPointer<QWebSocket> current_;
    int connections_ = 0;
    std::vector<QByteArray> received_;
    std::vector<QString> receivedText_;
};

// Accepts TCP connections and never says a word.
class SilentServer final : public QObject {
public:
    SilentServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                // Held but not read or answered, so a WebSocket client waits for its upgrade reply
                // in vain.
                sockets_.push_back(socket);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/room").arg(server_.serverPort())); }
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    std::vector<QTcpSocket*> sockets_;
    int connections_ = 0;
};

// A network path to a server on 127.0.0.1: passes the bytes of every connection
// both ways until silence(). From then on the connections it carries lose every
// byte without closing, as a path that went dead; later connections pass again.
class SilencingProxy final : public QObject {
public:
    explicit SilencingProxy(quint16 targetPort) : targetPort_(targetPort) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) {
                client->setParent(this);
                auto* upstream = new QTcpSocket(this);
                // The handlers share the link with links_, so silence() changes the very flag they
                // test.
                auto link = std::make_shared<Link>(Link{client, upstream});
                links_.push_back(link);
                connect(client, &QTcpSocket::readyRead, this, [link] { pass(*link, link->client, link->upstream); });
                // Bytes the client sent before the upstream connected are still in its buffer.
                // This passes them on, as readyRead may not come again for them.
                connect(upstream, &QTcpSocket::connected, this,
                        [link] { pass(*link, link->client, link->upstream); });
                connect(upstream, &QTcpSocket::readyRead, this,
                        [link] { pass(*link, link->upstream, link->client); });
                // A close on one side closes the other, on a silenced link too.
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                upstream->connectToHost(QHostAddress::LocalHost, targetPort_);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/room").arg(server_.serverPort())); }
    void silence() {
        for (const auto& link : links_) link->silent = true;
    }

private:
    struct Link {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        bool silent = false;
    };
    static void pass(Link& link, QTcpSocket* from, QTcpSocket* to) {
        if (to->state() != QAbstractSocket::ConnectedState) return;  // read once the other side is there
        // Read even when silent: the bytes are taken and dropped, so the sender sees its data
        // accepted and gets no error.
        const QByteArray bytes = from->readAll();
        if (!link.silent) to->write(bytes);
    }

    QTcpServer server_;
    quint16 targetPort_;
    std::vector<std::shared_ptr<Link>> links_;
};

}  // namespace tz::test
