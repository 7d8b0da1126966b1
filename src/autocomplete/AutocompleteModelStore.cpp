#include "autocomplete/AutocompleteModelStore.h"

#include "core/Cancellation.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/ResultGate.h"
#include "core/SerialQueue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QStorageInfo>

#include <mutex>
#include <stop_token>

TZ_LOGGING_CATEGORY(lcModels, "autocomplete-models")

namespace tz {

namespace {

constexpr qint64 kSpaceReserve = 500'000'000;
constexpr qint64 kHashChunk = 8 * 1024 * 1024;

std::mutex& folderMutex() {
    static std::mutex m;
    return m;
}

QString& folderOverride() {
    static QString value;
    return value;
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Model files travel over https; plain http only from this machine (tests, local mirrors).
bool isAllowedSource(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopback(url.host());
}

class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

// --- states and errors -----------------------------------------------------------

AutocompleteModelState AutocompleteModelState::downloading(std::optional<double> fraction, QString label) {
    return {Kind::Downloading, fraction, std::move(label), {}};
}

AutocompleteModelState AutocompleteModelState::failed(QString message) {
    return {Kind::Failed, std::nullopt, {}, std::move(message)};
}

AutocompleteModelStoreError::AutocompleteModelStoreError(Kind kind, int status, const QString& text)
    : std::runtime_error(text.toStdString()), kind_(kind), status_(status) {}

AutocompleteModelStoreError AutocompleteModelStoreError::http(int status) {
    return {Kind::Http, status,
            QStringLiteral("The model download failed (HTTP %1). Try again later.").arg(status)};
}

AutocompleteModelStoreError AutocompleteModelStoreError::checksum() {
    return {Kind::Checksum, 0, QStringLiteral("The downloaded model was damaged. Try again.")};
}

AutocompleteModelStoreError AutocompleteModelStoreError::diskSpace() {
    return {Kind::DiskSpace, 0, QStringLiteral("Not enough free disk space for this model.")};
}

// --- files -------------------------------------------------------------------------

QString AutocompleteModelStore::modelsFolder() {
    {
        std::lock_guard lock(folderMutex());
        if (!folderOverride().isEmpty()) return folderOverride();
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("Tavi Zorvik/Autocomplete Models"));
}

void AutocompleteModelStore::setModelsFolderForTesting(const QString& folder) {
    std::lock_guard lock(folderMutex());
    folderOverride() = folder;
}

QString AutocompleteModelStore::fileURL(const AutocompleteModel& model) {
    return QDir(modelsFolder()).filePath(model.diskName());
}

QString AutocompleteModelStore::markerURL(const AutocompleteModel& model) {
    return QDir(modelsFolder()).filePath(QLatin1Char('.') + model.diskName() + QLatin1Char('.') +
                                         model.sha256.left(16) + QStringLiteral(".verified"));
}

QString AutocompleteModelStore::partialURL(const AutocompleteModel& model) {
    return fileURL(model) + QStringLiteral(".download");
}

bool AutocompleteModelStore::isInstalled(const AutocompleteModel& model) {
    return QFileInfo::exists(fileURL(model)) && QFileInfo::exists(markerURL(model));
}

QList<AutocompleteModel> AutocompleteModelStore::allEntries() {
    return AutocompleteModelCatalog::all() + LocalWritingModelCatalog::all() + LocalWritingModelCatalog::projectors();
}

std::optional<AutocompleteModel> AutocompleteModelStore::entryForFile(const QString& path) {
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (const auto& entry : allEntries()) {
        if (QFileInfo(fileURL(entry)).absoluteFilePath() == wanted) return entry;
    }
    return std::nullopt;
}

// --- the store ---------------------------------------------------------------------

struct AutocompleteModelStore::Download {
    std::stop_source stop;
    bool deleted = false;  // a delete during the download is final
};

struct AutocompleteModelStore::Context {
    Clock* clock;
    Options options;
    QPointer<QNetworkAccessManager> network;
    std::shared_ptr<SerialQueue> hasher;
    std::function<void(std::optional<double>, QString)> progress;
};

AutocompleteModelStore::AutocompleteModelStore() : AutocompleteModelStore(Options{}) {}

AutocompleteModelStore::AutocompleteModelStore(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      network_(new QNetworkAccessManager(this)),
      hasher_(std::make_shared<SerialQueue>(QStringLiteral("team.zorvik.autocomplete-models"))) {
    if (!options_.clock) options_.clock = &Clock::system();
    if (!options_.freeSpace) {
        options_.freeSpace = [](const QString& folder) -> std::optional<qint64> {
            QStorageInfo info(folder);
            if (!info.isValid()) return std::nullopt;
            const qint64 available = info.bytesAvailable();
            if (available < 0) return std::nullopt;
            return available;
        };
    }
    for (const auto& entry : allEntries()) {
        states_.insert(entry.id, isInstalled(entry) ? AutocompleteModelState::ready()
                                                    : AutocompleteModelState::notInstalled());
    }
}

AutocompleteModelStore::~AutocompleteModelStore() {
    for (const auto& download : std::as_const(downloads_)) download->stop.request_stop();
}

AutocompleteModelState AutocompleteModelStore::state(const AutocompleteModel& model) const {
    return states_.value(model.id, AutocompleteModelState::notInstalled());
}

void AutocompleteModelStore::setState(const QString& id, const AutocompleteModelState& state) {
    auto it = states_.find(id);
    if (it != states_.end() && *it == state) return;
    states_.insert(id, state);
    emit statesChanged();
}

void AutocompleteModelStore::showProgress(const AutocompleteModel& model, std::optional<double> fraction,
                                          const QString& label) {
    if (!downloads_.contains(model.id)) return;
    if (state(model).kind != AutocompleteModelState::Kind::Downloading) return;
    setState(model.id, AutocompleteModelState::downloading(fraction, label));
}

AutocompleteModelStore::Context AutocompleteModelStore::context() {
    return Context{options_.clock, options_, network_, hasher_, {}};
}

void AutocompleteModelStore::download(const AutocompleteModel& model) {
    if (downloads_.contains(model.id) || isInstalled(model)) {
        if (isInstalled(model)) setState(model.id, AutocompleteModelState::ready());
        return;
    }
    setState(model.id, AutocompleteModelState::downloading(0.0, QStringLiteral("Starting download…")));
    auto download = std::make_shared<Download>();
    downloads_.insert(model.id, download);
    QPointer<AutocompleteModelStore> self(this);
    Context ctx = context();
    ctx.progress = [self, model](std::optional<double> fraction, const QString& label) {
        if (self) self->showProgress(model, fraction, label);
    };
    run(self, std::move(ctx), model, download);
}

void AutocompleteModelStore::cancel(const AutocompleteModel& model) {
    if (auto download = downloads_.value(model.id)) download->stop.request_stop();
}

void AutocompleteModelStore::deleteModel(const AutocompleteModel& model) {
    if (auto download = downloads_.value(model.id)) {
        download->deleted = true;
        download->stop.request_stop();
    }
    QFile::remove(markerURL(model));
    QFile::remove(fileURL(model));
    setState(model.id, AutocompleteModelState::notInstalled());
}

QCoro::Task<void> AutocompleteModelStore::run(QPointer<AutocompleteModelStore> self, Context context,
                                              AutocompleteModel model, std::shared_ptr<Download> download) {
    const QString id = model.id;
    auto finish = [&](const AutocompleteModelState& state) {
        if (!self) return;
        if (self->downloads_.value(id) == download) self->downloads_.remove(id);
        self->setState(id, state);
    };
    try {
        co_await fetch(context, model, download);
        // Cancel and delete run on this thread too: once this check passes, none can land
        // between it and the file being in place.
        if (download->stop.stop_requested()) throw CancelledError();
        QFile::remove(fileURL(model));
        if (!QFile::rename(partialURL(model), fileURL(model))) {
            throw TransferError("The downloaded model could not be moved into place.");
        }
        QFile marker(markerURL(model));
        if (marker.open(QIODevice::WriteOnly)) marker.close();
        qCInfo(lcModels).noquote() << "Model installed:" << id;
        // What is on disk decides: a file removed behind our back is not ready.
        finish(isInstalled(model) ? AutocompleteModelState::ready() : AutocompleteModelState::notInstalled());
    } catch (const std::exception& error) {
        QFile::remove(partialURL(model));
        if (download->stop.stop_requested() || dynamic_cast<const CancelledError*>(&error)) {
            finish(download->deleted || !isInstalled(model) ? AutocompleteModelState::notInstalled()
                                                            : AutocompleteModelState::ready());
            co_return;
        }
        qCWarning(lcModels).noquote() << QStringLiteral("Download failed: model=%1 error=%2")
                                             .arg(id, QString::fromUtf8(error.what()));
        finish(AutocompleteModelState::failed(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<void> AutocompleteModelStore::fetch(Context context, AutocompleteModel model,
                                                std::shared_ptr<Download> download) {
    const QString folder = modelsFolder();
    if (!QDir().mkpath(folder)) throw TransferError("The models folder could not be created.");
    if (auto available = context.options.freeSpace(folder); available && *available < model.bytes + kSpaceReserve) {
        throw AutocompleteModelStoreError::diskSpace();
    }
    const QString partial = partialURL(model);
    QFile::remove(partial);
    try {
        co_await transfer(context, model, download);
        if (download->stop.stop_requested()) throw CancelledError();
        context.progress(std::nullopt, QStringLiteral("Checking the download…"));
        const std::stop_token stop = download->stop.get_token();
        auto hash = [partial, stop]() -> QString {
            QFile file(partial);
            if (!file.open(QIODevice::ReadOnly)) throw TransferError(file.errorString().toStdString());
            QCryptographicHash sha(QCryptographicHash::Sha256);
            if (stop.stop_requested()) throw CancelledError();
            for (;;) {
                const QByteArray chunk = file.read(kHashChunk);
                if (chunk.isEmpty()) break;
                sha.addData(chunk);
                if (stop.stop_requested()) throw CancelledError();
            }
            return QString::fromLatin1(sha.result().toHex());
        };
        const QString digest = co_await context.hasher->run(std::move(hash));
        if (digest != model.sha256) throw AutocompleteModelStoreError::checksum();
        if (download->stop.stop_requested()) throw CancelledError();
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
}

QCoro::Task<void> AutocompleteModelStore::transfer(Context context, AutocompleteModel model,
                                                   std::shared_ptr<Download> download) {
    const QUrl url = model.downloadURL();
    if (!isAllowedSource(url)) throw TransferError("The model address is not a secure (https) address.");
    if (!context.network) throw CancelledError();
    auto file = std::make_shared<QFile>(partialURL(model));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) throw TransferError(file->errorString().toStdString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tavi-Zorvik-macOS"));
    // Redirects are followed, but never from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(0);  // the time limits below run on our clock
    QNetworkReply* reply = context.network->get(request);

    struct Counters {
        qint64 written = 0;
        qint64 lengthHeader = 0;
        bool statusChecked = false;
    };
    auto counters = std::make_shared<Counters>();
    auto gate = std::make_shared<ResultGate<void>>();
    auto failWith = [gate](auto error) { gate->fail(std::make_exception_ptr(error)); };
    Clock& clock = *context.clock;
    const qint64 cap = model.bytes;

    TimerHandle idleTimer;
    auto armIdle = [&idleTimer, &clock, failWith, seconds = context.options.idleTimeout] {
        idleTimer = clock.singleShot(Seconds(seconds), [failWith] { failWith(TransferError("The request timed out.")); });
    };
    armIdle();
    TimerHandle totalTimer = clock.singleShot(Seconds(context.options.totalTimeout),
                                              [failWith] { failWith(TransferError("The request timed out.")); });

    auto checkStatus = [reply, counters, failWith]() -> bool {
        if (counters->statusChecked) return true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 0 && (status < 200 || status > 299)) {
            failWith(AutocompleteModelStoreError::http(status));
            return false;
        }
        counters->statusChecked = true;
        counters->lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        return true;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, reply, counters, file, failWith, checkStatus] {
        if (gate->isFinished()) return;
        if (!checkStatus()) {
            reply->abort();
            return;
        }
        const QByteArray data = reply->readAll();
        if (counters->written + data.size() > cap) {
            failWith(AutocompleteModelStoreError::checksum());  // more than the catalog's file: never the right one
            reply->abort();
            return;
        }
        if (file->write(data) != data.size()) {
            failWith(TransferError(file->errorString().toStdString()));
            reply->abort();
            return;
        }
        counters->written += data.size();
        armIdle();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, gate, file, failWith, checkStatus] {
        if (gate->isFinished()) return;
        if (reply->error() != QNetworkReply::NoError) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 0 && (status < 200 || status > 299)) {
                failWith(AutocompleteModelStoreError::http(status));
            } else {
                failWith(TransferError(reply->errorString().toStdString()));
            }
            return;
        }
        if (!checkStatus()) return;
        if (!file->flush()) {
            failWith(TransferError(file->errorString().toStdString()));
            return;
        }
        gate->succeed();
    });
    QObject::connect(reply, &QObject::destroyed, [failWith] { failWith(CancelledError()); });

    // Progress: polled from the counters, reported when the line changes.
    ModelDownloadMonitor monitor(
        model.bytes, Seconds(context.options.progressInterval),
        [counters] { return std::optional(std::pair(counters->written, counters->lengthHeader)); },
        [progress = context.progress](const ModelDownloadProgress& p) {
            std::optional<double> fraction;
            if (p.expected) fraction = std::min(double(p.written) / double(*p.expected), 1.0);
            progress(fraction, p.label());
        },
        clock);

    std::stop_callback onStop(download->stop.get_token(), [failWith] { failWith(CancelledError()); });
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
}

}  // namespace tz
