#include "app/SingleInstance.h"

#include "core/Log.h"
#include "core/TempRoot.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

TZ_LOGGING_CATEGORY(lcInstance, "lifecycle")

namespace tz::app {

namespace {
constexpr int kMaxMessages = 16;
constexpr int kReadLimitMs = 5000;
}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
    if (!path_.isEmpty()) return;
    try {
        path_ = defaultSocketPath();
    } catch (const TempRootError& error) {
        // Without a private folder there is no safe place for the socket: run alone.
        qCWarning(lcInstance, "no private folder for the instance socket: %s", error.what());
    }
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    return TempRoot::runtimePath() + QStringLiteral("/instance");
}

bool SingleInstance::claim() {
    if (path_.isEmpty()) return true;
    {
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(1000)) return false;  // another instance answers
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(kMaxMessages);
    if (!server_->listen(path_)) {
        // Nobody answered, so the socket file is left over from a crashed run.
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_)) {
            qCWarning(lcInstance, "cannot listen for later launches: %s", qPrintable(server_->errorString()));
            return true;  // still run; later launches then start their own copy
        }
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        socket->setReadBufferSize(kMaxMessageBytes * kMaxMessages + 64);
        auto* limit = new QTimer(socket);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, socket, &QLocalSocket::abort);
        limit->start(kReadLimitMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Framing: a 32-bit count, then each message as a length-prefixed UTF-8 byte array.
            QDataStream in(socket);
            in.startTransaction();
            quint32 count = 0;
            in >> count;
            if (count > kMaxMessages) {
                socket->abort();
                return;
            }
            QStringList messages;
            for (quint32 i = 0; i < count; ++i) {
                QByteArray bytes;
                in >> bytes;
                if (bytes.size() > kMaxMessageBytes) {
                    socket->abort();
                    return;
                }
                messages << QString::fromUtf8(bytes);
            }
            if (!in.commitTransaction()) return;  // wait for the rest
            socket->write("ok", 2);
            socket->flush();
            socket->disconnectFromServer();
            for (const QString& message : messages)
                if (onMessage) onMessage(message);
        });
    }
}

bool SingleInstance::forward(const QStringList& messages, int timeoutMs) {
    if (path_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    const auto count = std::min<qsizetype>(messages.size(), kMaxMessages);
    out << quint32(count);
    for (qsizetype i = 0; i < count; ++i) out << messages[i].toUtf8().left(kMaxMessageBytes);
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (socket.bytesAvailable() < 2)
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.read(2) == "ok";
}

}  // namespace tz::app
