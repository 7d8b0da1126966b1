#pragma once

#include "autocomplete/AutocompleteModelCatalog.h"
#include "autocomplete/ModelDownloadProgress.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace tz {

class Clock;
class SerialQueue;

// The state of one catalog file in the store.
struct AutocompleteModelState {
    enum class Kind { Downloading, Failed, NotInstalled, Ready };
    Kind kind = Kind::NotInstalled;
    std::optional<double> fraction;  // Downloading: none while the total size is unknown
    QString label;                   // Downloading: the progress line
    QString message;                 // Failed: the text shown to the user

    static AutocompleteModelState downloading(std::optional<double> fraction, QString label);
    static AutocompleteModelState failed(QString message);
    static AutocompleteModelState notInstalled() { return {}; }
    static AutocompleteModelState ready() { return {Kind::Ready, std::nullopt, {}, {}}; }
    bool operator==(const AutocompleteModelState&) const = default;
};

// The store's own failures besides those of the transfer (DownloadError); what() is the text shown to the user.
class AutocompleteModelStoreError : public std::runtime_error {
public:
    enum class Kind { DiskSpace };
    static AutocompleteModelStoreError diskSpace();
    Kind kind() const { return kind_; }
    int status() const { return status_; }

private:
    AutocompleteModelStoreError(Kind kind, int status, const QString& text);
    Kind kind_;
    int status_;
};

// The model files of the catalog on disk: publishes whether each is installed,
// downloads one on request with live progress, accepts it only after its
// SHA-256 digest matched, and deletes it. A file counts as installed only while
// the file and its ".verified" marker both exist. Main thread.
class AutocompleteModelStore final : public QObject {
    Q_OBJECT
public:
    struct Options {
        Clock* clock = nullptr;  // the system clock when absent
        // Free bytes of the volume holding a folder, or nothing when unknown.
        std::function<std::optional<qint64>(const QString& folder)> freeSpace;
        double progressInterval = 0.25;
        double idleTimeout = 60;     // seconds without data
        double totalTimeout = 3600;  // seconds for the whole transfer
    };

    AutocompleteModelStore();
    explicit AutocompleteModelStore(Options options, QObject* parent = nullptr);
    ~AutocompleteModelStore() override;

    const QHash<QString, AutocompleteModelState>& states() const { return states_; }
    AutocompleteModelState state(const AutocompleteModel& model) const;
    bool isDownloading(const AutocompleteModel& model) const { return downloads_.contains(model.id); }

    void download(const AutocompleteModel& model);
    void cancel(const AutocompleteModel& model);
    // Cancels a running download for good, then removes the marker and the file.
    void deleteModel(const AutocompleteModel& model);

    // "$XDG_DATA_HOME/Tavi Zorvik/Autocomplete Models".
    static QString modelsFolder();
    static void setModelsFolderForTesting(const QString& folder);  // empty restores the default
    static QString fileURL(const AutocompleteModel& model);
    static QString markerURL(const AutocompleteModel& model);
    static QString partialURL(const AutocompleteModel& model);
    // The file and its marker exist (asked of the file system each time; any thread).
    static bool isInstalled(const AutocompleteModel& model);
    // The catalog entry whose model file is `path`, if any.
    static std::optional<AutocompleteModel> entryForFile(const QString& path);
    // Every entry: autocomplete models, writing models, projectors.
    static QList<AutocompleteModel> allEntries();

signals:
    void statesChanged();

private:
    struct Download;

    void setState(const QString& id, const AutocompleteModelState& state);
    void showProgress(const AutocompleteModel& model, std::optional<double> fraction, const QString& label);
    // The download's own work holds the store weakly: it touches no state of a store that is gone.
    struct Context;
    static QCoro::Task<void> run(QPointer<AutocompleteModelStore> self, Context context, AutocompleteModel model,
                                 std::shared_ptr<Download> download);
    static QCoro::Task<void> fetch(Context context, AutocompleteModel model, std::shared_ptr<Download> download);
    Context context();

    Options options_;
    QHash<QString, AutocompleteModelState> states_;
    QHash<QString, std::shared_ptr<Download>> downloads_;
    QNetworkAccessManager* network_;
    std::shared_ptr<SerialQueue> hasher_;
};

}  // namespace tz
