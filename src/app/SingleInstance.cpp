#include "app/SingleInstance.h"

#include "app/ApplicationBusService.h"
#include "core/Log.h"
#include "core/TempRoot.h"
#include "platform/DesktopNotification.h"

#include <QDataStream>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

QStringList SingleInstance::takeArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        arguments << QString::fromLocal8Bit(argv[i]);
        std::memset(argv[i], 0, std::strlen(argv[i]));
    }
    return arguments;
}

QString SingleInstance::notAnsweringSentence() {
    return QStringLiteral("Tavi Zorvik is already running but not answering.");
}

void SingleInstance::reportNotAnswering() {
    const QString sentence = notAnsweringSentence();
    std::fprintf(stderr, "%s\n", qPrintable(sentence));
    std::fflush(stderr);
    qCWarning(lcInstance, "the running instance did not answer a later launch");
    // The process ends right after: wait for the answer, briefly, so the message is not lost.
    if (!platform::showDesktopNotification(sentence, QString(), QStringLiteral("tavi-zorvik"), 3000))
        qCWarning(lcInstance, "no desktop notification");
}

QString SingleInstance::defaultSocketPath() {
    return TempRoot::runtimePath() + QStringLiteral("/instance");
}

bool SingleInstance::claim() {
    if (path_.isEmpty()) return true;
    const QByteArray lockPath = QFile::encodeName(path_ + QStringLiteral(".lock"));
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        qCWarning(lcInstance, "cannot open the instance lock: %s", std::strerror(errno));
        return true;  // still run; later launches then start their own copy
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return false;  // another instance holds it for as long as it runs
    }
    // The lock is ours, so a socket file here belongs to a run that ended.
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(kMaxMessages);
    if (!server_->listen(path_)) {
        qCWarning(lcInstance, "cannot listen for later launches: %s", qPrintable(server_->errorString()));
        return true;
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
            if (in.status() != QDataStream::Ok) {
                in.rollbackTransaction();
                return;  // wait for the rest
            }
            if (count > kMaxMessages) {
                qCWarning(lcInstance, "a later launch sent %u messages; at most %d are read", count, kMaxMessages);
                socket->abort();
                return;
            }
            QStringList messages;
            for (quint32 i = 0; i < count; ++i) {
                quint32 size = 0;
                in >> size;
                if (in.status() != QDataStream::Ok) break;
                if (size == 0xFFFFFFFFu) size = 0;  // a null byte array
                if (size > quint32(kMaxMessageBytes)) {
                    // The content is never logged: a link may carry account tokens.
                    qCWarning(lcInstance, "a forwarded message of %u bytes was ignored: longer than %d bytes", size,
                              kMaxMessageBytes);
                    socket->abort();
                    return;
                }
                QByteArray bytes(qsizetype(size), Qt::Uninitialized);
                if (size > 0 && in.readRawData(bytes.data(), int(size)) != int(size)) {
                    in.setStatus(QDataStream::ReadPastEnd);
                    break;
                }
                messages << QString::fromUtf8(bytes);
            }
            if (!in.commitTransaction()) return;  // wait for the rest
            socket->write("ok", 2);
            socket->flush();
            socket->disconnectFromServer();
            if (messages.isEmpty()) {
                qCInfo(lcInstance, "a later launch asked for the window");
                if (onActivate) onActivate();
            }
            for (const QString& message : messages)
                if (onMessage) onMessage(message);
        });
    }
}

bool SingleInstance::forward(const QStringList& messages, int timeoutMs) {
    if (path_.isEmpty()) return false;
    // A cut link would reach the app as another link: one that is too long is left out, and said so.
    QList<QByteArray> kept;
    for (const QString& message : messages) {
        QByteArray bytes = message.toUtf8();
        if (bytes.size() > kMaxMessageBytes)
            qCWarning(lcInstance, "a link of %lld bytes was not handed over: longer than %d bytes",
                      static_cast<long long>(bytes.size()), kMaxMessageBytes);
        else if (kept.size() < kMaxMessages)
            kept << std::move(bytes);
    }
    // Only links that were all left out: nothing to hand over, and no window to open either.
    if (kept.isEmpty() && !messages.isEmpty()) return true;
    QLocalSocket socket;
    // The running instance may hold the lock and not listen yet: try until the deadline.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        socket.connectToServer(path_);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0)))) break;
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << quint32(kept.size());
    for (const QByteArray& bytes : kept) out << bytes;
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (socket.bytesAvailable() < 2)
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.read(2) == "ok";
}

}  // namespace tz::app
