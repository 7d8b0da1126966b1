/*
 * Keeps the catalog's model files on disk and publishes a state for each, with the file system
 * deciding what counts as installed. The constructor seeds the states. download() registers a
 * record in downloads_ and starts run(), which awaits fetch() for the transfer, renames the
 * partial file into place and then creates the marker. cancel() and deleteModel() reach a running
 * transfer through the stop source in its record, and run() turns that stop into the final state.
 * Later state changes pass through setState(), which signals only real differences.
 */
#include "autocomplete/AutocompleteModelStore.h"

#include "core/Cancellation.h"
#include "core/DataFolder.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/VerifiedDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStorageInfo>

#include <system_error>


TZ_LOGGING_CATEGORY(lcModels, "autocomplete-models")

namespace tz {

namespace {

// Bytes that must be free on top of the model's own size: a model of 1,500,000,000 bytes needs at
// least 2,000,000,000 available before fetch() starts the transfer.
constexpr qint64 kSpaceReserve = 500'000'000;

DataFolder& folder() {
    // Built on first use and shared by the path helpers, so a folder set for testing moves the
    // model, marker and partial paths together.
    static DataFolder value(QStringLiteral("Tavi Zorvik/Autocomplete Models"));
    return value;
}

// Makes the models folder and its parents; a failure says the system's reason.
QString createModelsFolder() {
    try {
        return folder().create();
    } catch (const std::system_error& error) {
        // Turned into a DownloadError with a readable sentence, because run() shows what() to the
        // user as the failed state's message.
        throw DownloadError::transfer(QStringLiteral("The models folder could not be created (%1).")
                                          .arg(QString::fromStdString(error.code().message())));
    }
}

}  // namespace

// --- states and errors -----------------------------------------------------------

AutocompleteModelState AutocompleteModelState::downloading(std::optional<double> fraction, QString label) {
    return {Kind::Downloading, fraction, std::move(label), {}};
}

AutocompleteModelState AutocompleteModelState::failed(QString message) {
    return {Kind::Failed, std::nullopt, {}, std::move(message)};
}

// The base class holds the text as UTF-8, which is why run() decodes what() with fromUtf8().
AutocompleteModelStoreError::AutocompleteModelStoreError(Kind kind, int status, const QString& text)
    : std::runtime_error(text.toStdString()), kind_(kind), status_(status) {}

AutocompleteModelStoreError AutocompleteModelStoreError::diskSpace() {
    return {Kind::DiskSpace, 0, QStringLiteral("Not enough free disk space for this model.")};
}

// --- files -------------------------------------------------------------------------

QString AutocompleteModelStore::modelsFolder() {
    return folder().path();
}

void AutocompleteModelStore::setModelsFolderForTesting(const QString& path) {
    folder().setForTesting(path);
}

QString AutocompleteModelStore::fileURL(const AutocompleteModel& model) {
    return QDir(modelsFolder()).filePath(model.diskName());
}

QString AutocompleteModelStore::markerURL(const AutocompleteModel& model) {
    // The name carries the first 16 characters of the expected digest, so when a catalog entry
    // gets a different digest the old marker no longer matches and the old file reads as not
    // installed. For the disk name m.bin and a digest starting 0123456789abcdef the marker is
    // .m.bin.0123456789abcdef.verified.
    return QDir(modelsFolder()).filePath(QLatin1Char('.') + model.diskName() + QLatin1Char('.') +
                                         model.sha256.left(16) + QStringLiteral(".verified"));
}

QString AutocompleteModelStore::partialURL(const AutocompleteModel& model) {
    // Lies in the same folder as the final file, so the rename in run() stays within one directory
    // and need not copy the data.
    return fileURL(model) + QStringLiteral(".download");
}

bool AutocompleteModelStore::isInstalled(const AutocompleteModel& model) {
    // run() creates the marker after the rename and deleteModel() removes it before the file, so
    // an interruption between the two steps leaves a file that reads as not installed.
    return QFileInfo::exists(fileURL(model)) && QFileInfo::exists(markerURL(model));
}

QList<AutocompleteModel> AutocompleteModelStore::allEntries() {
    return AutocompleteModelCatalog::all() + LocalWritingModelCatalog::all() + LocalWritingModelCatalog::projectors();
}

std::optional<AutocompleteModel> AutocompleteModelStore::entryForFile(const QString& path) {
    // Both sides are made absolute, so a relative path can match too. Symbolic links are not
    // resolved: a path that goes through a link is compared as written.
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

// What the coroutines need, copied out of the store so that they need not reach into one that may
// be gone. The hasher is shared and lives as long as a copy does; the network manager is a child
// of the store, so its QPointer turns null when the store is destroyed.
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
    // Filled in when the caller gave none, so fetch() can call it without a check. An invalid
    // volume or a negative count becomes "unknown", not zero, which would block the download.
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
        // What a quit or a kill left of an earlier run's download: never resumed, never counted.
        if (QFile::remove(partialURL(entry))) {
            qCInfo(lcModels).noquote() << "Removed the unfinished download of an earlier run:" << entry.id;
        }
    }
}

AutocompleteModelStore::~AutocompleteModelStore() {
    // Each coroutine shares ownership of its record, so the stop request still reaches it after
    // the store and this hash are gone.
    for (const auto& download : std::as_const(downloads_)) download->stop.request_stop();
}

AutocompleteModelState AutocompleteModelStore::state(const AutocompleteModel& model) const {
    // An id without an entry reads as not installed.
    return states_.value(model.id, AutocompleteModelState::notInstalled());
}

void AutocompleteModelStore::setState(const QString& id, const AutocompleteModelState& state) {
    auto it = states_.find(id);
    // Equal states are dropped, so progress that repeats the same fraction and label does not wake
    // the listeners.
    if (it != states_.end() && *it == state) return;
    states_.insert(id, state);
    emit statesChanged();
}

void AutocompleteModelStore::showProgress(const AutocompleteModel& model, std::optional<double> fraction,
                                          const QString& label) {
    // Late progress must not overwrite a final state. The record alone does not tell: after
    // deleteModel() it stays registered until run() ends, although the state already reads
    // NotInstalled, hence the second check.
    if (!downloads_.contains(model.id)) return;
    if (state(model).kind != AutocompleteModelState::Kind::Downloading) return;
    setState(model.id, AutocompleteModelState::downloading(fraction, label));
}

AutocompleteModelStore::Context AutocompleteModelStore::context() {
    return Context{options_.clock, options_, network_, hasher_, {}};
}

void AutocompleteModelStore::download(const AutocompleteModel& model) {
    // A second request for a running download changes nothing. A model that is already installed
    // needs no transfer, but its published state is brought in line with the disk.
    if (downloads_.contains(model.id) || isInstalled(model)) {
        if (isInstalled(model)) setState(model.id, AutocompleteModelState::ready());
        return;
    }
    // No fraction (an indeterminate bar) until the first bytes arrive.
    setState(model.id, AutocompleteModelState::downloading(std::nullopt, QStringLiteral("Starting download…")));
    auto download = std::make_shared<Download>();
    // Registered before run() is called, because a QCoro task starts at once and may finish before
    // it ever suspends, for instance when disk space is short; finish() then looks for this
    // record.
    downloads_.insert(model.id, download);
    QPointer<AutocompleteModelStore> self(this);
    Context ctx = context();
    ctx.progress = [self, model](std::optional<double> fraction, const QString& label) {
        if (self) self->showProgress(model, fraction, label);
    };
    run(self, std::move(ctx), model, download);
}

void AutocompleteModelStore::cancel(const AutocompleteModel& model) {
    // This only asks: the state stays Downloading until run() unwinds and sets the final one.
    // Without a running download value() gives a null pointer and nothing happens.
    if (auto download = downloads_.value(model.id)) download->stop.request_stop();
}

void AutocompleteModelStore::deleteModel(const AutocompleteModel& model) {
    if (auto download = downloads_.value(model.id)) {
        // Set before the stop is requested, since stop callbacks run inside request_stop() and
        // run() reads this flag while it unwinds.
        download->deleted = true;
        download->stop.request_stop();
    }
    QFile::remove(markerURL(model));
    QFile::remove(fileURL(model));
    setState(model.id, AutocompleteModelState::notInstalled());
}

// The parameters are taken by value because the coroutine outlives the download() call that
// started it; references to the caller's objects would dangle after the first suspension.
QCoro::Task<void> AutocompleteModelStore::run(QPointer<AutocompleteModelStore> self, Context context,
                                              AutocompleteModel model, std::shared_ptr<Download> download) {
    const QString id = model.id;
    auto finish = [&](const AutocompleteModelState& state) {
        if (!self) return;
        // The record is removed only if it is still this run's own. It goes before the state is
        // set, so a listener woken by statesChanged() already finds isDownloading() false and may
        // start a new download.
        if (self->downloads_.value(id) == download) self->downloads_.remove(id);
        self->setState(id, state);
    };
    try {
        co_await fetch(context, model, download);
        // Cancel and delete run on this thread too: once this check passes, none can land
        // between it and the file being in place.
        if (download->stop.stop_requested()) throw CancelledError();
        // QFile::rename() does not replace an existing file, so an earlier copy has to go first.
        QFile::remove(fileURL(model));
        if (!QFile::rename(partialURL(model), fileURL(model))) {
            throw DownloadError::transfer(QStringLiteral("The downloaded model could not be moved into place."));
        }
        // An empty file is enough, because only its existence is tested. If it cannot be created,
        // isInstalled() is false and the run ends as NotInstalled.
        QFile marker(markerURL(model));
        if (marker.open(QIODevice::WriteOnly)) marker.close();
        qCInfo(lcModels).noquote() << "Model installed:" << id;
        // What is on disk decides: a file removed behind our back is not ready.
        finish(isInstalled(model) ? AutocompleteModelState::ready() : AutocompleteModelState::notInstalled());
    } catch (const std::exception& error) {
        // Failures and stops alike discard the partial file, so a retry starts from the beginning.
        QFile::remove(partialURL(model));
        // A stop may surface as some other error from the transfer, so the flag is checked besides
        // the exception type. Without a delete, the disk decides between ready and not installed;
        // neither case is shown as a failure.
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
    // Has to come before the space check: QStorageInfo needs an existing path to find the volume,
    // and an invalid one would count as unknown space. Only a known shortage stops the download.
    const QString folder = createModelsFolder();
    if (auto available = context.options.freeSpace(folder); available && *available < model.bytes + kSpaceReserve) {
        throw AutocompleteModelStoreError::diskSpace();
    }
    // Progress: polled from the counters, reported when the line changes.
    auto counters = std::make_shared<std::pair<qint64, qint64>>(0, 0);
    ModelDownloadMonitor monitor(
        model.bytes, Seconds(context.options.progressInterval), [counters] { return std::optional(*counters); },
        [progress = context.progress](const ModelDownloadProgress& p) {
            std::optional<double> fraction;
            // Empty until bytes have arrived and a total is known, then capped at 1: 512 of 2,048
            // bytes gives 0.25, and 2,100 of 2,048 gives 1.
            if (p.expected && p.written > 0) fraction = std::min(double(p.written) / double(*p.expected), 1.0);
            progress(fraction, p.label());
        },
        *context.clock);

    VerifiedDownload request;
    request.url = model.downloadURL();
    request.partialPath = partialURL(model);
    request.sha256 = model.sha256;
    request.maxBytes = model.bytes;  // more than the catalog's file: never the right one
    request.allowLoopbackHttp = true;
    request.userAgent = QStringLiteral("Tavi-Zorvik-Linux");
    request.idleTimeout = Seconds(context.options.idleTimeout);
    request.totalTimeout = Seconds(context.options.totalTimeout);
    // Overwrites the pair that the monitor polls. Sharing its ownership keeps it alive for
    // whichever callback lasts longer.
    request.onData = [counters](qint64 written, qint64 lengthHeader) { *counters = {written, lengthHeader}; };
    // The monitor is cancelled first so that a later poll cannot replace the checking line. It can
    // be captured by reference because it lives in this coroutine's frame, which lasts until the
    // awaited transfer ends.
    request.onVerifying = [&monitor, progress = context.progress] {
        monitor.cancel();
        progress(std::nullopt, QStringLiteral("Checking the download…"));
    };
    co_await fetchVerified(std::move(request), context.network, context.hasher, *context.clock,
                           download->stop.get_token());
}

}  // namespace tz
