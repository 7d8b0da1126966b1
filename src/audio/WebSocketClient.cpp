/*
 * Keeps one QWebSocket open to the current URL and turns its signals into state and message
 * callbacks. connectTo() leads to openSocket(), which makes task_ the only socket whose signals
 * count; each handler compares its own socket with task_ first. A failed handshake, missing pongs
 * and a remote close all end in handleDrop(), which schedules the next openSocket() while
 * shouldStayConnected_ holds. States pass through announce(), so they arrive from the event loop
 * and not inside the call that caused them.
 */
#include "audio/WebSocketClient.h"

#include "core/Log.h"

#include <QWebSocket>

TZ_LOGGING_CATEGORY(lcRoomSocket, "room-socket")

namespace tz {

WebSocketClient::WebSocketClient(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

// Clears task_ and cuts the signals before abort(), so that a disconnect reported by abort()
// cannot reach handleDrop() in a half-destroyed object.
WebSocketClient::~WebSocketClient() {
    shouldStayConnected_ = false;
    stopTimers();
    reopenTimer_.cancel();
    if (QWebSocket* socket = task_.data()) {
        task_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

// The lambda keeps the count of the moment it was queued. If connectTo() queues connecting under
// count 1 and disconnect() raises the count to 2 before the event loop runs, only disconnected is
// delivered.
void WebSocketClient::announce(State state) {
    QMetaObject::invokeMethod(
        this,
        [this, state, request = request_] {
            if (request == request_ && onStateChange) onStateChange(state);
        },
        Qt::QueuedConnection);
}

void WebSocketClient::stopTimers() {
    connectTimer_.cancel();
    pingTimer_.cancel();
}

void WebSocketClient::connectTo(const QUrl& url) {
    url_ = url;
    shouldStayConnected_ = true;
    ++request_;
    openSocket();
}

void WebSocketClient::openSocket() {
    if (!url_.isValid() || !shouldStayConnected_) return;
    announce(State::connecting);
    // A connection replaced by a new one is closed, not left open beside it.
    stopTimers();
    closeCurrent();

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(maxMessageBytes));
    task_ = socket;

    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket != task_) return;
        connectTimer_.cancel();
        unansweredPings_ = 0;
        pingTimer_ = clock_.repeating(pingInterval, [this] { pingOrGiveUp(); });
        announce(State::connected);
    });
    connect(socket, &QWebSocket::pong, this, [this, socket] {
        if (socket == task_) unansweredPings_ = 0;
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& bytes) {
        if (socket == task_ && onMessage) onMessage(bytes);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == task_ && onMessage) onMessage(text.toUtf8());
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { handleDrop(socket); });

    connectTimer_ = clock_.singleShot(Seconds(10), [this, socket] {
        if (socket != task_) return;
        qCInfo(lcRoomSocket) << "room server did not answer the handshake within 10 s";
        abandon(socket);
    });
    socket->open(url_);
}

void WebSocketClient::pingOrGiveUp() {
    QWebSocket* socket = task_.data();
    if (!socket) return;
    // A connection that went silent without closing is a drop: the server has
    // not answered a ping for two intervals.
    if (unansweredPings_ >= 2) {
        qCInfo(lcRoomSocket) << "room server did not answer pings for" << 2 * pingInterval.count() << "s";
        abandon(socket);
        return;
    }
    ++unansweredPings_;
    socket->ping();
}

void WebSocketClient::abandon(QWebSocket* socket) {
    socket->abort();
    // abort() reports the disconnect itself when the socket was connected at all.
    if (socket == task_) handleDrop(socket);
}

void WebSocketClient::handleDrop(QWebSocket* socket) {
    if (socket != task_) return;
    const bool oversized = socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData;
    stopTimers();
    task_ = nullptr;
    socket->disconnect(this);
    socket->deleteLater();
    if (oversized) {
        qCWarning(lcRoomSocket) << "room server sent a message over" << maxMessageBytes << "bytes; connection closed";
        // Called directly, before shouldStayConnected_ is read, so a disconnect() made inside this
        // callback prevents the reopening.
        if (onOversizedMessage) onOversizedMessage();
    }
    if (!shouldStayConnected_) {
        announce(State::disconnected);
        return;
    }
    // openSocket() announces connecting again after the wait, so listeners can get that state
    // twice in a row.
    announce(State::connecting);
    reopenTimer_ = clock_.singleShot(Seconds(2), [this] {
        // connectTo() leaves this timer running; the task_ test keeps it from replacing a socket
        // opened during the 2 s.
        if (shouldStayConnected_ && !task_) openSocket();
    });
}

void WebSocketClient::disconnect() {
    shouldStayConnected_ = false;
    // Raised before announce(), so states still queued are discarded and this one is delivered.
    ++request_;
    stopTimers();
    reopenTimer_.cancel();
    closeCurrent();
    announce(State::disconnected);
}

void WebSocketClient::closeCurrent() {
    QWebSocket* socket = task_.data();
    if (!socket) return;
    task_ = nullptr;
    socket->disconnect(this);  // nothing of it is heard any more
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    socket->deleteLater();
}

void WebSocketClient::send(const ClientMessage& message) {
    const auto bytes = message.encode();
    // Nothing is queued for later: a message that encode() gives no bytes for is dropped silently.
    if (bytes && task_) task_->sendBinaryMessage(*bytes);
}

}  // namespace tz
