#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class QSslServer;
class QSslSocket;

namespace tz::test {

// An HTTPS server on 127.0.0.1 that streams one file per request and lets the
// test decide how much of the body goes out: all at once, or up to a limit
// that the test raises later (a slow or stalled body). Without a length the
// body ends by closing the connection.
class StreamingHttpsServer final : public QObject {
    Q_OBJECT
public:
    StreamingHttpsServer();
    ~StreamingHttpsServer() override;

    QUrl base() const;  // "https://127.0.0.1:<port>/"

    int status = 200;
    QByteArray body;
    bool sendLength = true;
    std::optional<qint64> announcedLength;  // the Content-Length sent in place of the body's
    qsizetype sendLimit = -1;  // bytes of the body sent before it stalls; -1: all
    bool closeAtLimit = false;  // the connection drops once `sendLimit` bytes went out (a cut-off body)

    // Sends more of the body to every open request (-1: the rest).
    void release(qsizetype limit = -1);
    int requestCount() const { return requests_; }
    QList<QByteArray> paths() const { return paths_; }
    QList<QByteArray> heads() const { return heads_; }  // each request up to its blank line

private:
    struct Client {
        QPointer<QSslSocket> socket;
        QByteArray request;
        bool answering = false;
        qsizetype sent = 0;
    };
    void pump(Client& client);

    QSslServer* server_;
    QList<Client*> clients_;
    int requests_ = 0;
    QList<QByteArray> paths_;
    QList<QByteArray> heads_;
};

}  // namespace tz::test
