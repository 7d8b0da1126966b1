#pragma once

#include "transcription/models/DownloadedModelsList.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace tz {
class AutocompleteModelStore;
class SerialQueue;
class TranscriptionJobs;
}  // namespace tz

namespace tz::popover {

// Every model file downloaded to this computer with its size, each with a
// Delete button: the ready files of the autocomplete store and the speech
// models while their state is ready. The speech models folder is measured off
// the main thread when the view is made and whenever their state changes.
class DownloadedModelsView final : public QWidget {
    Q_OBJECT
public:
    // Without `models` only the speech models are listed.
    DownloadedModelsView(AutocompleteModelStore* models, TranscriptionJobs& jobs, QWidget* parent = nullptr);
    ~DownloadedModelsView() override;

    QList<DownloadedModelRow> rows() const;
    qint64 transcriptionBytes() const { return transcriptionBytes_; }

signals:
    void measured();  // a new size of the speech models arrived

private:
    void rebuild();
    void measure();
    void remove(const QString& id);

    QPointer<AutocompleteModelStore> models_;
    TranscriptionJobs& jobs_;
    qint64 transcriptionBytes_ = 0;
    quint64 measurement_ = 0;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    // Joined in the destructor, before the view is gone: declared last.
    std::unique_ptr<SerialQueue> sizer_;
};

}  // namespace tz::popover
