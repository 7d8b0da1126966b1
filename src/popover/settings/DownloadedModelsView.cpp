/*
 * Shows the downloaded model files as a list that is thrown away and built anew whenever something
 * changes. Store and job signals lead to rebuild(), which asks rows() for the current state, so no
 * row is ever updated in place. The size of the speech models is the exception to reading on
 * demand: measure() fetches it on a queue and hands it back to the view's thread, where it is kept
 * for the following rebuilds. A Delete button only passes its id to remove(), and the list follows
 * through the signals.
 */
#include "popover/settings/DownloadedModelsView.h"

#include "autocomplete/AutocompleteModelStore.h"
#include "core/SerialQueue.h"
#include "core/TaviTheme.h"
#include "transcription/TranscriptionJobs.h"
#include "transcription/models/SpeechModelStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tz::popover {

namespace {

// Pairs each catalog entry with whether its file is ready. Without a store every entry counts as
// not ready.
QList<CatalogModelFile> filesOf(const QList<AutocompleteModel>& catalog, const AutocompleteModelStore* store) {
    QList<CatalogModelFile> files;
    for (const auto& entry : catalog) {
        // The id is looked for first, so an entry the store has no state for is not judged by a
        // default-made state.
        const bool ready = store && store->states().contains(entry.id) &&
                           store->states().value(entry.id).kind == AutocompleteModelState::Kind::Ready;
        files.append({entry.id, entry.name, entry.bytes, ready});
    }
    return files;
}

// Plain text keeps a name with angle brackets or an ampersand from being read as markup.
QLabel* label(const QString& text, qreal size, QFont::Weight weight, bool secondary, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(TaviTheme::font(size, weight));
    if (secondary) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, TaviTheme::secondary().current());
        l->setPalette(p);
    }
    return l;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = label(text, 10, QFont::Normal, true, parent);
    l->setWordWrap(true);
    return l;
}

}  // namespace

DownloadedModelsView::DownloadedModelsView(AutocompleteModelStore* models, TranscriptionJobs& jobs, QWidget* parent)
    : QWidget(parent),
      models_(models),
      jobs_(jobs),
      column_(new QVBoxLayout(this)),
      sizer_(std::make_unique<SerialQueue>(QStringLiteral("team.zorvik.models-size"))) {
    column_->setContentsMargins(0, 0, 0, 0);
    // A rebuild is enough here, as these sizes come from the catalog. A change of the speech
    // models also needs a new measurement.
    if (models) connect(models, &AutocompleteModelStore::statesChanged, this, &DownloadedModelsView::rebuild);
    connect(&jobs, &TranscriptionJobs::localModelStateChanged, this, [this] {
        rebuild();
        measure();
    });
    // The list appears at once with a speech model size of 0, and is built again when the
    // measurement arrives.
    rebuild();
    measure();
}

// Defined here because the unique_ptr needs the complete SerialQueue type to delete it, and the
// header only declares it.
DownloadedModelsView::~DownloadedModelsView() = default;

QList<DownloadedModelRow> DownloadedModelsView::rows() const {
    const AutocompleteModelStore* store = models_.data();
    return DownloadedModelsList::rows(filesOf(AutocompleteModelCatalog::all(), store),
                                      filesOf(LocalWritingModelCatalog::all(), store),
                                      filesOf(LocalWritingModelCatalog::projectors(), store),
                                      std::holds_alternative<LocalModel::Ready>(jobs_.localModelState()),
                                      transcriptionBytes_);
}

void DownloadedModelsView::measure() {
    // Numbers the measurements so that a late result can be told from the current one. If run 3
    // starts before the result of run 2 is delivered, run 2 finds measurement_ at 3 and is
    // dropped.
    const quint64 run = ++measurement_;
    QPointer<DownloadedModelsView> self(this);
    sizer_->post([self, run] {
        const qint64 bytes = SpeechModelStore::installedSizeBytes();
        // Queued to the view's thread; dropped with the view. The view waits for this job
        // before it goes, so the pointer is valid while it is read here.
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, bytes] {
                if (!self || run != self->measurement_) return;  // a newer measurement is under way
                // The size is stored and the rows are rebuilt before the signal, so a listener
                // finds the new size in both.
                self->transcriptionBytes_ = bytes;
                self->rebuild();
                emit self->measured();
            },
            Qt::QueuedConnection);
    });
}

// Starts the deletion for one row's id. The speech models have an id of their own and go through
// the jobs; other ids are looked up among the store's entries, and an unknown one does nothing.
void DownloadedModelsView::remove(const QString& id) {
    if (id == QLatin1String(DownloadedModelsList::kTranscriptionId)) {
        jobs_.deleteLocalModel();
        return;
    }
    if (!models_) return;
    // deleteModel() takes the whole entry, while the button kept just the id.
    for (const auto& entry : AutocompleteModelStore::allEntries()) {
        if (entry.id == id) {
            models_->deleteModel(entry);
            return;
        }
    }
}

void DownloadedModelsView::rebuild() {
    if (content_) {
        // Later: a Delete button of the old content may be running this.
        content_->hide();
        // Being hidden, the old rows take no room in the column until the event loop deletes them.
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    const QList<DownloadedModelRow> list = rows();
    auto* heading = new QHBoxLayout;
    heading->addWidget(label(QString::fromLatin1(DownloadedModelsList::kHeading), 11, QFont::Medium, false, content_));
    heading->addStretch(1);
    // total() may have no text to give, and then the heading stands alone.
    if (const auto total = DownloadedModelsList::total(list)) {
        auto* totalLabel = label(*total, 10, QFont::Normal, true, content_);
        totalLabel->setObjectName(QStringLiteral("total"));
        heading->addWidget(totalLabel);
    }
    stack->addLayout(heading);

    if (list.isEmpty()) stack->addWidget(caption(QString::fromLatin1(DownloadedModelsList::kEmpty), content_));
    for (const auto& row : list) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(label(row.name, 11, QFont::Normal, false, content_));
        texts->addWidget(label(row.detail(), 10, QFont::Normal, true, content_));
        line->addLayout(texts);
        line->addStretch(1);
        auto* button = new QPushButton(QStringLiteral("Delete"), content_);
        button->setObjectName(QStringLiteral("delete-") + row.id);
        button->setAccessibleName(row.deleteLabel());
        button->setFont(TaviTheme::font(11));
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, TaviTheme::error().current());
        button->setPalette(p);
        // Copied because the click comes long after `list`, and with it `row`, is gone.
        const QString id = row.id;
        connect(button, &QPushButton::clicked, this, [this, id] { remove(id); });
        line->addWidget(button, 0, Qt::AlignVCenter);
        stack->addLayout(line);
    }
    stack->addWidget(caption(QString::fromLatin1(DownloadedModelsList::kFootnote), content_));
    column_->addWidget(content_);
}

}  // namespace tz::popover
