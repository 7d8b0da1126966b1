/*
 * Downloads one file over the network into a partial path and lets it stay only when its SHA-256
 * digest matches the expected one. fetchVerified checks the address, awaits transfer, then has
 * hashFile run on the hasher queue and compares the result; an exception after the address check
 * removes the partial file. Inside transfer, the reply's signals, two timers and the stop token
 * all report to one shared gate, and the coroutine waits on that gate. The handlers share the open
 * file and the byte counters, and its cleanup closes the file before hashing begins.
 */
#include "core/VerifiedDownload.h"

#include "core/Cancellation.h"
#include "core/ResultGate.h"
#include "core/SerialQueue.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <optional>

namespace tz {

namespace {

constexpr qint64 kHashChunk = 8 * 1024 * 1024;

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Judges the starting address only; redirects are governed by the policy set on the request in
// transfer.
bool isAllowedSource(const QUrl& url, bool allowLoopbackHttp) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return allowLoopbackHttp && url.scheme() == QLatin1String("http") && isLoopback(url.host());
}

// A file's digest as lowercase hex, or why the file could not be read.
struct FileDigest {
    QString hex;
    QString readError;  // the system's reason; empty when the file was read
};

// Digest of a file, checking `stop` between chunks.
FileDigest hashFile(const QString& path, const std::stop_token& stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, file.errorString()};
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // Covers a stop requested while the job waited in the queue, and an empty file, which never
    // reaches the check inside the loop.
    if (stop.stop_requested()) throw CancelledError();
    for (;;) {
        const QByteArray chunk = file.read(kHashChunk);
        // An empty read means either the end of the file or a failure, so the error is examined
        // after the loop. A 20 MiB file is read as 8, 8 and 4 MiB, then an empty chunk.
        if (chunk.isEmpty()) break;
        sha.addData(chunk);
        if (stop.stop_requested()) throw CancelledError();
    }
    if (file.error() != QFileDevice::NoError) return {{}, file.errorString()};
    return {QString::fromLatin1(sha.result().toHex()), {}};
}

// A byte count in decimal units, as the download progress shows it.
QString size(qint64 bytes) {
    // KB and MB drop the fraction while GB rounds to two places: 999'999 gives "999 KB", 1'999'999
    // gives "1 MB" and 2'340'000'000 gives "2.34 GB". Negative counts show as "0 KB".
    if (bytes < 1'000'000) return QStringLiteral("%1 KB").arg(std::max<qint64>(bytes, 0) / 1'000);
    if (bytes < 1'000'000'000) return QStringLiteral("%1 MB").arg(bytes / 1'000'000);
    return QStringLiteral("%1 GB").arg(double(bytes) / 1e9, 0, 'f', 2);
}

// Status 0 means the reply carries no HTTP status, which is left to the connection error checks.
// 206 passes; 304 and 404 fail.
bool isHttpFailure(int status) { return status != 0 && (status < 200 || status > 299); }

// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
QCoro::Task<void> transfer(VerifiedDownload request, QPointer<QNetworkAccessManager> network, Clock& clock,
                           std::stop_token stop) {
    // A network manager that is already gone counts as a cancellation, not as a download failure.
    if (!network) throw CancelledError();
    auto file = std::make_shared<QFile>(request.partialPath);
    // Unbuffered, so a write error such as a full disk shows at the write itself and the written
    // count matches what the system accepted.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw DownloadError::transfer(file->errorString());
    }

    QNetworkRequest httpRequest(request.url);
    if (!request.userAgent.isEmpty()) httpRequest.setHeader(QNetworkRequest::UserAgentHeader, request.userAgent);
    httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    httpRequest.setTransferTimeout(0);  // the time limits below run on our clock
    QNetworkReply* reply = network->get(httpRequest);

    struct Counters {
        qint64 written = 0;
        qint64 lengthHeader = 0;
        bool statusChecked = false;
    };
    auto counters = std::make_shared<Counters>();
    auto gate = std::make_shared<ResultGate<void>>();
    // The exception is stored under its static type, so callers must pass the concrete error for a
    // later catch to recognise it.
    auto failWith = [gate](auto error) { gate->fail(std::make_exception_ptr(error)); };

    TimerHandle idleTimer;
    // Armed before the first byte and again after each saved chunk, so the idle limit also covers
    // the wait for the host's answer. The total timer is never restarted.
    auto armIdle = [&idleTimer, &clock, failWith, seconds = request.idleTimeout] {
        idleTimer = clock.singleShot(seconds, [failWith] { failWith(DownloadError::timedOut()); });
    };
    armIdle();
    TimerHandle totalTimer = clock.singleShot(request.totalTimeout, [failWith] { failWith(DownloadError::timedOut()); });

    // Remembers a pass, so later chunks skip the header checks. With a cap of 100, an announced
    // 120 fails here, while 80 is kept for the completeness check after the wait. A missing length
    // header reads as 0.
    auto checkStatus = [reply, counters, failWith, cap = request.maxBytes]() -> bool {
        if (counters->statusChecked) return true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (isHttpFailure(status)) {
            failWith(DownloadError::http(status));
            return false;
        }
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (cap > 0 && length > cap) {
            failWith(DownloadError::tooLarge(length, cap));  // before a byte of it is written
            return false;
        }
        counters->statusChecked = true;
        counters->lengthHeader = length;
        return true;
    };
    // The headers alone already tell a file that can't be the right one (a redirect's headers don't count).
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, gate, checkStatus] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The failure is recorded before abort() because abort emits finished, whose handler must
        // find the gate already finished and leave the error alone.
        if (!gate->isFinished() && status >= 200 && status <= 299 && !checkStatus()) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [&, reply, counters, file, failWith, checkStatus, cap = request.maxBytes] {
                         if (gate->isFinished()) return;
                         if (!checkStatus()) {
                             reply->abort();
                             return;
                         }
                         const QByteArray data = reply->readAll();
                         // Tested before writing, so the file never grows past the cap. With a cap
                         // of 100 and 90 written, a chunk of 10 is accepted and one of 20 fails.
                         if (counters->written + data.size() > cap) {
                             failWith(DownloadError::damaged());
                             reply->abort();
                             return;
                         }
                         // A short write says nothing: the next one gives the system's reason (a full disk).
                         qint64 saved = 0;
                         while (saved < data.size()) {
                             const qint64 n = file->write(data.constData() + saved, data.size() - saved);
                             if (n <= 0) break;
                             saved += n;
                         }
                         if (saved != data.size()) {
                             failWith(DownloadError::notSaved(file->errorString()));
                             reply->abort();
                             return;
                         }
                         counters->written += data.size();
                         armIdle();
                         if (request.onData) request.onData(counters->written, counters->lengthHeader);
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, gate, file, failWith, checkStatus, counters] {
        if (gate->isFinished()) return;
        // HTTP error statuses also set a reply error, so the status is tested first. A connection
        // lost after a 200 answer is reported as interrupted, even when no body byte was saved.
        if (reply->error() != QNetworkReply::NoError) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (isHttpFailure(status)) {
                failWith(DownloadError::http(status));
            } else if (status == 0 && counters->written == 0) {
                // Nothing was downloaded: the host was never reached.
                failWith(DownloadError::unreachable(reply->errorString()));
            } else {
                failWith(DownloadError::interrupted(reply->errorString()));
            }
            return;
        }
        // An empty body brings no readyRead, so the headers are checked here as well.
        if (!checkStatus()) return;
        if (!file->flush()) {
            failWith(DownloadError::notSaved(file->errorString()));
            return;
        }
        gate->succeed();
    });
    // The network manager owns its replies and may be destroyed during the transfer; without this
    // the wait below would have nothing to end it.
    QObject::connect(reply, &QObject::destroyed, [failWith] { failWith(CancelledError()); });

    // When stop was already requested, the callback runs right here in the constructor and the
    // wait ends with CancelledError.
    std::stop_callback onStop(stop, [failWith] { failWith(CancelledError()); });
    // Declared last so it is destroyed first: the handlers hold references to the timer and the
    // request, and must be disconnected before those go. Disconnecting also precedes abort(),
    // which would otherwise emit into them.
    struct Cleanup {
        QPointer<QNetworkReply> reply;
        std::shared_ptr<QFile> file;
        ~Cleanup() {
            if (reply) {
                reply->disconnect();
                reply->abort();
                reply->deleteLater();
            }
            file->close();
        }
    } cleanup{reply, file};
    co_await gate->wait();
    // A body cut short without an error from the connection: the length header tells.
    if (counters->lengthHeader > 0 && counters->written != counters->lengthHeader) {
        throw DownloadError::interrupted(QStringLiteral("the connection closed before the whole file arrived"));
    }
}

}  // namespace

DownloadError::DownloadError(Kind kind, int status, const QString& text)
    : std::runtime_error(text.toStdString()), kind_(kind), status_(status) {}

DownloadError DownloadError::http(int status) {
    return {Kind::Http, status, QStringLiteral("The model download failed (HTTP %1). Try again later.").arg(status)};
}

DownloadError DownloadError::notSaved(const QString& reason) {
    return {Kind::Transfer, 0, QStringLiteral("The model download failed: the file could not be saved (%1).").arg(reason)};
}

// Shares the Damaged kind with a digest mismatch, so callers that branch on kind() treat both
// alike. Sizes of 1'500'000'000 and 900'000'000 read "1.50 GB" and "900 MB".
DownloadError DownloadError::tooLarge(qint64 announced, qint64 expected) {
    return {Kind::Damaged, 0,
            QStringLiteral("The model download failed: the host offers %1 where the model has %2. Try again later.")
                .arg(size(announced), size(expected))};
}

DownloadError DownloadError::damaged() {
    return {Kind::Damaged, 0, QStringLiteral("The downloaded model was damaged. Try again.")};
}

DownloadError DownloadError::insecure() {
    return {Kind::Insecure, 0, QStringLiteral("The model address is not a secure (https) address.")};
}

DownloadError DownloadError::timedOut() { return {Kind::TimedOut, 0, QStringLiteral("The request timed out.")}; }

DownloadError DownloadError::transfer(const QString& reason) { return {Kind::Transfer, 0, reason}; }

DownloadError DownloadError::unreachable(const QString& reason) {
    return {Kind::Transfer, 0,
            QStringLiteral("The model's host could not be reached (%1). Check the connection and try again.").arg(reason)};
}

DownloadError DownloadError::interrupted(const QString& reason) {
    return {Kind::Transfer, 0, QStringLiteral("The model download was interrupted (%1). Try again.").arg(reason)};
}

QCoro::Task<void> fetchVerified(
    VerifiedDownload request, QPointer<QNetworkAccessManager> network,
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
    std::shared_ptr<SerialQueue> hasher, Clock& clock, std::stop_token stop) {
    // Thrown before the first removal, so a refused address leaves an existing partial file
    // untouched.
    if (!isAllowedSource(request.url, request.allowLoopbackHttp)) throw DownloadError::insecure();
    const QString partial = request.partialPath;
    QFile::remove(partial);
    try {
        co_await transfer(request, network, clock, stop);
        if (stop.stop_requested()) throw CancelledError();
        if (request.onVerifying) request.onVerifying();
        // Captures copies of the path and token because the job runs on the queue, apart from this
        // coroutine.
        auto hash = [partial, stop] { return hashFile(partial, stop); };
        const FileDigest digest = co_await hasher->run(std::move(hash));
        if (!digest.readError.isEmpty()) {
            throw DownloadError::transfer(
                QStringLiteral("The downloaded file could not be read (%1).").arg(digest.readError));
        }
        if (digest.hex.compare(request.sha256, Qt::CaseInsensitive) != 0) throw DownloadError::damaged();
        // A stop that arrives after the last chunk check still wins over a matching digest, and
        // the file is removed.
        if (stop.stop_requested()) throw CancelledError();
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
}

QCoro::Task<QString> sha256OfFile(QString path, std::shared_ptr<SerialQueue> hasher, std::stop_token stop) {
    auto hash = [path, stop] { return hashFile(path, stop); };
    const FileDigest digest = co_await hasher->run(std::move(hash));
    // The read error is dropped. Even an empty file has a 64-digit digest, so an empty result can
    // only mean a failed read.
    co_return digest.hex;
}

}  // namespace tz
