#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "core/TaviComponents.h"
#include "popover/settings/DownloadedModelsView.h"

#include <QVBoxLayout>

namespace tz::popover {

QWidget* buildTranscriptionSettingsTab(app::AppState& state, QWidget* page) {
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());
    auto* card = new TaviCard(false, 12, page);
    auto* inCard = new QVBoxLayout(card);
    inCard->setContentsMargins(0, 0, 0, 0);
    // The language-model files are listed through a store of the page's own: it
    // (and its hashing thread) ends with the page, never after the application.
    auto* store = new AutocompleteModelStore(AutocompleteModelStore::Options{}, page);
    inCard->addWidget(new DownloadedModelsView(store, state.transcriptionJobs(), card));
    column->addWidget(card);
    return page;
}

}  // namespace tz::popover
