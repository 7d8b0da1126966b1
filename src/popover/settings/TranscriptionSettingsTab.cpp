#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "core/TaviComponents.h"
#include "popover/settings/DownloadedModelsView.h"

#include <QApplication>
#include <QVBoxLayout>

namespace tz::popover {

namespace {

// The process's one store of local language-model files, made on first use and
// owned by the application.
AutocompleteModelStore* modelStore() {
    static QPointer<AutocompleteModelStore> store;
    if (!store) store = new AutocompleteModelStore(AutocompleteModelStore::Options{}, qApp);
    return store;
}

}  // namespace

QWidget* buildTranscriptionSettingsTab(app::AppState& state, QWidget* page) {
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());
    auto* card = new TaviCard(false, 12, page);
    auto* inCard = new QVBoxLayout(card);
    inCard->setContentsMargins(0, 0, 0, 0);
    inCard->addWidget(new DownloadedModelsView(modelStore(), state.transcriptionJobs(), card));
    column->addWidget(card);
    return page;
}

}  // namespace tz::popover
