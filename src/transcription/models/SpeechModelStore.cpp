/*
 * Finds, measures, fetches and removes the speech model file in the models folder. The static
 * functions derive their paths from one shared folder object, so the installed check, the size and
 * the download agree on the place. download() first withdraws the ready marker, then keeps a file
 * whose digest already matches or transfers a new one to a partial path and renames it. It leaves
 * the marker off; markReady() sets it again. A stop from the caller and the store's own end reach
 * a running download through one token.
 */
#include "transcription/models/SpeechModelStore.h"

#include "core/Cancellation.h"
#include "core/DataFolder.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/UserDefaults.h"
#include "core/VerifiedDownload.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include "ModelHubConfig.h"

#include <sys/stat.h>


TZ_LOGGING_CATEGORY(lcSpeechModels, "local-transcriber")

namespace tz {

namespace {

// The speech model file of this build (the large-v3 turbo model in the
// recognizer's own format, quantised to 5 bits, unless a build names another):
// where it is downloaded from, its pinned commit, digest and size.
constexpr const char* kHubBaseURL = deployment::models::kHubBaseUrl;
constexpr const char* kRepository = deployment::models::kSpeechRepository;
constexpr const char* kRevision = deployment::models::kSpeechRevision;
constexpr const char* kFileName = deployment::models::kSpeechFileName;
constexpr const char* kSha256 = deployment::models::kSpeechSha256;
constexpr qint64 kBytes = deployment::models::kSpeechBytes;

// One object for the process, built at the first call, so that a folder set for a test holds for
// each path function.
DataFolder& folder() {
    static DataFolder value(QStringLiteral("Tavi Zorvik/Models"));
    return value;
}

// A setting of spaces only counts as unset, and blanks around a value are dropped.
QString settingOr(const char* key, const char* builtIn) {
    const auto value = UserDefaults::shared().string(QString::fromLatin1(key));
    return value && !value->trimmed().isEmpty() ? value->trimmed() : QString::fromLatin1(builtIn);
}

}  // namespace

// --- the source --------------------------------------------------------------------

SpeechModelSource SpeechModelSource::builtIn() {
    return {QString::fromLatin1(kHubBaseURL), QString::fromLatin1(kRepository), QString::fromLatin1(kRevision),
            QString::fromLatin1(kFileName),   QString::fromLatin1(kSha256),     kBytes};
}

// Only the place can be set. File name, digest and size stay the built-in ones, so another hub or
// revision has to deliver the same bytes to pass the digest comparison.
SpeechModelSource SpeechModelSource::fromSettings() {
    SpeechModelSource source = builtIn();
    source.hubBaseURL = settingOr("localModelHubBaseURL", kHubBaseURL);
    source.repository = settingOr("localModelRepository", kRepository);
    source.revision = settingOr("localModelRevision", kRevision);
    return source;
}

QUrl SpeechModelSource::downloadURL() const {
    // Exactly one slash, with a letter or digit at the start of both parts: "owner/name" passes,
    // "a/b/c" does not. The revision must be 40 lowercase hex digits, which refuses a branch such
    // as "main".
    static const QRegularExpression repositoryPattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]*/[A-Za-z0-9][A-Za-z0-9_.-]*$"));
    static const QRegularExpression revisionPattern(QStringLiteral("^[0-9a-f]{40}$"));
    static const QRegularExpression filePattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]*$"));
    if (!repositoryPattern.match(repository).hasMatch() || repository.contains(QLatin1String(".."))) return {};
    if (!revisionPattern.match(revision).hasMatch() || !filePattern.match(fileName).hasMatch()) return {};
    QString base = hubBaseURL;
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    const QUrl hub(base, QUrl::StrictMode);
    // A query or fragment in the base is refused because the path appended below would become part
    // of it.
    if (!hub.isValid() || hub.host().isEmpty() || hub.hasQuery() || hub.hasFragment()) return {};
    return QUrl(base + repository + QStringLiteral("/resolve/") + revision + QLatin1Char('/') + fileName);
}

// --- files -------------------------------------------------------------------------

QString SpeechModelStore::modelsFolder() {
    return folder().path();
}

void SpeechModelStore::setModelsFolderForTesting(const QString& path) {
    folder().setForTesting(path);
}

QString SpeechModelStore::readyMarkerPath() { return QDir(modelsFolder()).filePath(QStringLiteral(".ready")); }

QString SpeechModelStore::modelFilePath() { return QDir(modelsFolder()).filePath(QString::fromLatin1(kFileName)); }

// Beside the target in the same folder, so that putting it in place is a rename and not a copy.
QString SpeechModelStore::partialPath() { return modelFilePath() + QStringLiteral(".download"); }

bool SpeechModelStore::isModelInstalled() {
    return QFileInfo::exists(readyMarkerPath()) && QFileInfo::exists(modelFilePath());
}

qint64 SpeechModelStore::installedSizeBytes() {
    const QString folder = modelsFolder();
    if (!QFileInfo(folder).isDir()) return 0;
    qint64 total = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat info {};
        // lstat measures a link itself and not its target. st_blocks counts units of 512 bytes: 8
        // blocks give 4096, even for a file of 10 bytes.
        if (::lstat(path.constData(), &info) == 0) total += qint64(info.st_blocks) * 512;
    }
    return total;
}

bool SpeechModelStore::markReady() {
    QFile marker(readyMarkerPath());
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    marker.close();
    return true;
}

void SpeechModelStore::removeModels() {
    if (!QDir(modelsFolder()).removeRecursively()) {
        qCWarning(lcSpeechModels) << "The models folder could not be removed completely";
    }
}

// --- the download ------------------------------------------------------------------

SpeechModelStore::SpeechModelStore() : SpeechModelStore(Options{}) {}

SpeechModelStore::SpeechModelStore(Options options)
    : options_(std::move(options)),
      network_(std::make_unique<QNetworkAccessManager>()),
      hasher_(std::make_shared<SerialQueue>(QStringLiteral("team.zorvik.speech-models"))) {
    // download() dereferences the clock without a check, so it must be set from here on.
    if (!options_.clock) options_.clock = &Clock::system();
}

SpeechModelStore::~SpeechModelStore() {
    // The stop goes out before the network manager is destroyed, so a running download's token is
    // already stopped by then.
    lifetime_.request_stop();
    network_.reset();
}

QCoro::Task<void> SpeechModelStore::download(std::function<void(double)> onProgress, std::stop_token stop) {
    // No suspension lies between this check and setting the flag, so of two calls on the main
    // thread the second fails instead of sharing the partial file.
    if (*downloading_) throw DownloadError::transfer(QStringLiteral("The model is already being downloaded."));
    // The flag outlives the store: this frame may resume after the store is gone.
    const std::shared_ptr<bool> downloading = downloading_;
    *downloading = true;
    struct Reset {
        std::shared_ptr<bool> flag;
        ~Reset() { *flag = false; }
    } reset{downloading};

    // Joins both reasons to stop in one source. The callbacks refer to it, so they are declared
    // after it and destroyed before it.
    std::stop_source own;
    std::stop_callback callerStop(stop, [&own] { own.request_stop(); });
    std::stop_callback storeStop(lifetime_.get_token(), [&own] { own.request_stop(); });
    const std::stop_token token = own.get_token();

    // From here on nothing counts as installed until the engine loaded the file again.
    QFile::remove(readyMarkerPath());
    const SpeechModelSource source = options_.source.value_or(SpeechModelSource::fromSettings());
    const QUrl url = source.downloadURL();
    if (url.isEmpty()) {
        throw DownloadError::transfer(QStringLiteral("The model's download address in the settings is not valid."));
    }
    if (!QDir().mkpath(modelsFolder())) {
        throw DownloadError::transfer(QStringLiteral("The models folder could not be created."));
    }
    const QString target = modelFilePath();
    const QString partial = partialPath();
    // This copy keeps the queue alive for the frame even when the store goes first.
    const auto hasher = hasher_;
    Clock& clock = *options_.clock;

    // The size is compared first because it needs no read; a missing file reports 0. Only then is
    // the whole file hashed, and a wrong digest falls through to a new transfer.
    if (QFileInfo(target).size() == source.bytes) {
        const QString digest = co_await sha256OfFile(target, hasher, token);
        if (digest.compare(source.sha256, Qt::CaseInsensitive) == 0) {
            qCInfo(lcSpeechModels) << "The model file in place is the expected one";
            if (onProgress) onProgress(1.0);
            co_return;
        }
    }

    VerifiedDownload request;
    request.url = url;
    request.partialPath = partial;
    request.sha256 = source.sha256;
    request.maxBytes = source.bytes;
    request.userAgent = QStringLiteral("Tavi-Zorvik");
    request.idleTimeout = options_.idleTimeout;
    request.totalTimeout = options_.totalTimeout;
    // Shared, because copies of the callback must see the same last value. Starting at -1 lets the
    // first report pass even at 0.
    auto lastReported = std::make_shared<double>(-1);
    request.onData = [onProgress, lastReported, bytes = source.bytes](qint64 written, qint64 lengthHeader) {
        if (!onProgress) return;
        const qint64 expected = lengthHeader > 0 ? lengthHeader : bytes;
        const double fraction = expected > 0 ? std::min(double(written) / double(expected), 1.0) : 0.0;
        // One report per tenth of a percent: a large file arrives in tens of thousands of chunks.
        if (fraction - *lastReported < 0.001 && fraction < 1.0) return;
        *lastReported = fraction;
        onProgress(fraction);
    };
    qCInfo(lcSpeechModels) << "Downloading the speech model";
    // Turns null when the destructor deletes the manager, where a plain pointer would dangle.
    const QPointer<QNetworkAccessManager> network = network_.get();
    co_await fetchVerified(std::move(request), network, hasher, clock, token);
    try {
        // A stop can arrive after the transfer ended but before this frame resumed; the throw then
        // lands below and removes the partial file.
        if (token.stop_requested()) throw CancelledError();
        // QFile::rename does not replace an existing file, so the old one has to go first.
        QFile::remove(target);
        if (!QFile::rename(partial, target)) {
            throw DownloadError::transfer(QStringLiteral("The downloaded model could not be moved into place."));
        }
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    qCInfo(lcSpeechModels) << "Speech model downloaded and verified";
}

}  // namespace tz
