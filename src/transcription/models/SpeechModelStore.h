#pragma once

#include "core/Clock.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace tz {

class SerialQueue;

// Where the speech recognizer's model file comes from. The hub address, the
// repository and the revision are settings ("localModelHubBaseURL",
// "localModelRepository", "localModelRevision") with built-in values; the file,
// its size and its digest are those its publisher lists for that revision.
struct SpeechModelSource {
    QString hubBaseURL;  // ends in "/"
    QString repository;  // "owner/name"
    QString revision;    // a commit id (40 hex digits): never a moving branch
    QString fileName;
    QString sha256;
    qint64 bytes = 0;

    static SpeechModelSource builtIn();
    static SpeechModelSource fromSettings();  // a missing or empty setting reads its built-in value
    // "<hub><repository>/resolve/<revision>/<file>"; an empty URL when a part is malformed.
    QUrl downloadURL() const;
};

// The speech model files on disk: the models folder, the recognizer's model
// file and the ".ready" marker that the engine writes once the models loaded.
// Downloads the model file with progress and puts it in place only after its
// digest matched. Main thread; the static members run on any thread.
class SpeechModelStore final {
public:
    struct Options {
        Clock* clock = nullptr;                     // the system clock when absent
        std::optional<SpeechModelSource> source;    // the settings' source when absent
        Seconds idleTimeout{60};                    // without data
        Seconds totalTimeout{6 * 3600};             // for the whole transfer
    };

    SpeechModelStore();
    explicit SpeechModelStore(Options options);
    ~SpeechModelStore();
    SpeechModelStore(const SpeechModelStore&) = delete;
    SpeechModelStore& operator=(const SpeechModelStore&) = delete;

    // "$XDG_DATA_HOME/Tavi Zorvik/Models".
    static QString modelsFolder();
    static void setModelsFolderForTesting(const QString& folder);  // empty restores the default
    static QString readyMarkerPath();  // models folder + ".ready"
    // The recognizer's model file in the models folder (named after the built-in file).
    static QString modelFilePath();
    static QString partialPath();  // the file while it downloads
    // The ready marker and the model file both exist (two existence checks).
    static bool isModelInstalled();
    // Space the models folder takes on disk (allocated blocks, hidden files included); 0 when missing.
    static qint64 installedSizeBytes();
    // Writes the empty ready marker; false when it can't be written.
    static bool markReady();
    // Removes the models folder with everything in it; a failure is ignored.
    static void removeModels();

    // Fetches the model file into place. Removes the ready marker first, so that
    // nothing counts as installed until the engine loaded the new file. A model
    // file already in place with the right digest is kept without a transfer.
    // Reports the completed fraction (0…1) as the transfer advances. Throws
    // DownloadError, or CancelledError once `stop` is requested or the store is
    // destroyed; a failure leaves no partial file and no new model file behind,
    // and the next call starts from the beginning.
    QCoro::Task<void> download(std::function<void(double fraction)> onProgress, std::stop_token stop = {});
    bool isDownloading() const { return *downloading_; }

private:
    Options options_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::shared_ptr<SerialQueue> hasher_;
    std::stop_source lifetime_;
    std::shared_ptr<bool> downloading_ = std::make_shared<bool>(false);
};

}  // namespace tz
