#pragma once

#include "core/Clock.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace tz {

class SerialQueue;

// Failures of a verified download; what() is the text shown to the user.
class DownloadError : public std::runtime_error {
public:
    enum class Kind { Http, Damaged, Insecure, TimedOut, Transfer };
    static DownloadError http(int status);
    static DownloadError damaged();
    static DownloadError insecure();
    static DownloadError timedOut();
    static DownloadError transfer(const QString& reason);     // the reason is the whole text
    static DownloadError interrupted(const QString& reason);  // the connection failed or closed early
    static DownloadError unreachable(const QString& reason);  // no answer came from the host at all
    static DownloadError notSaved(const QString& reason);     // the file could not be written (a full disk)
    static DownloadError tooLarge(qint64 announced, qint64 expected);  // the host announced a larger file
    Kind kind() const { return kind_; }
    int status() const { return status_; }

private:
    DownloadError(Kind kind, int status, const QString& text);
    Kind kind_;
    int status_;
};

// One file fetched over https into `partialPath` and accepted only when its
// SHA-256 digest is the one expected.
struct VerifiedDownload {
    QUrl url;
    QString partialPath;  // truncated at the start; left in place only once its digest matched
    QString sha256;       // lowercase hex of the whole file
    qint64 maxBytes = 0;  // a body (or an announced length) longer than this is never the right file
    bool allowLoopbackHttp = false;  // plain http from this machine (local mirrors)
    QString userAgent;
    Seconds idleTimeout{60};    // without data
    Seconds totalTimeout{3600};  // for the whole transfer
    // After each chunk written: bytes written so far and the Content-Length (0 when not given).
    std::function<void(qint64 written, qint64 lengthHeader)> onData;
    // The body is complete and its digest is being computed.
    std::function<void()> onVerifying;
};

// Runs `request`: the transfer on the calling (main) thread with `network`,
// the digest on `hasher`. Throws DownloadError, or CancelledError once `stop`
// is requested; on every failure the partial file is removed. Redirects are
// followed, never from https to plain http.
QCoro::Task<void> fetchVerified(VerifiedDownload request, QPointer<QNetworkAccessManager> network,
                                std::shared_ptr<SerialQueue> hasher, Clock& clock, std::stop_token stop);

// The SHA-256 of a file as lowercase hex, computed on `hasher`; empty when the
// file can't be read. Throws CancelledError once `stop` is requested.
QCoro::Task<QString> sha256OfFile(QString path, std::shared_ptr<SerialQueue> hasher, std::stop_token stop);

}  // namespace tz
