#pragma once

#include "audio/RoomProtocol.h"
#include "core/Clock.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

#include <QWebSocket>

namespace tz {

// One WebSocket connection to the room server, kept for as long as the user
// stays in a room: a 10 s limit on the opening handshake, a ping every 20 s
// (a connection that stops answering them counts as dropped), and a new attempt
// 2 s after any drop until disconnect(). Callbacks of an older connection are
// ignored, and so is a state announced before the latest connectTo() or
// disconnect() that is still on its way. Main thread only.
class WebSocketClient final : public QObject {
    Q_OBJECT
public:
    enum class State { disconnected, connecting, connected };

    // A message larger than this closes the connection.
    static constexpr qint64 maxMessageBytes = 1024 * 1024;
    // An open connection is pinged this often; one that leaves two pings in a
    // row unanswered is dropped and opened again.
    static constexpr Seconds pingInterval{20};

    explicit WebSocketClient(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~WebSocketClient() override;

    // Told of every announced state, later on the main thread.
    std::function<void(State)> onStateChange;
    // Every received message, text or binary, as bytes.
    std::function<void(const QByteArray&)> onMessage;
    // The server sent a message over the size limit; the connection was closed.
    std::function<void()> onOversizedMessage;

    void connectTo(const QUrl& url);
    void disconnect();
    // Sends the message as a binary frame on the current connection; dropped without one.
    void send(const ClientMessage& message);

    bool hasCurrentConnection() const { return task_ != nullptr; }
    QUrl url() const { return url_; }

private:
    void openSocket();
    void handleDrop(QWebSocket* socket);
    // The ping timer's step: a ping, or a drop when the last two went unanswered.
    void pingOrGiveUp();
    // Ends a connection that is no longer usable, as a drop.
    void abandon(QWebSocket* socket);
    // Closes the current connection with a normal closure; its callbacks are no longer heard.
    void closeCurrent();
    void announce(State state);
    void stopTimers();

    Clock& clock_;
    QUrl url_;
    bool shouldStayConnected_ = false;
    QPointer<QWebSocket> task_;
    TimerHandle connectTimer_;
    TimerHandle pingTimer_;
    int unansweredPings_ = 0;
    TimerHandle reopenTimer_;
    // Counts connectTo() and disconnect() calls: an announcement made under an
    // earlier count is not delivered.
    quint64 request_ = 0;
};

}  // namespace tz
