/*
 * Adds one permissions view, inside a card, to the page's column, with what the recording learned
 * about system audio and, if the state has an audio system, a check to run on it.
 */
#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"
#include "popover/settings/PermissionsSettingsView.h"
#include "core/TaviComponents.h"

#include <QVBoxLayout>

namespace tz::popover {

QWidget* buildPermissionsSettingsTab(app::AppState& state, QWidget* page) {
    // The page must arrive with a QVBoxLayout: for any other layout the cast gives null.
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());
    auto* card = new TaviCard(false, 12, page);
    auto* inCard = new QVBoxLayout(card);
    inCard->setContentsMargins(0, 0, 0, 0);
    // The system audio row also asks the sound server whether there is anything to record.
    PermissionsSettingsView::SystemAudioCheck systemAudio;
    if (auto audio = state.audioSystem())
        systemAudio = [audio] { return PermissionsSettingsView::systemAudioProblem(*audio); };
    inCard->addWidget(
        new PermissionsSettingsView(state.verifiedMeetingAudioAccess(), {}, {}, card, std::move(systemAudio)));
    column->addWidget(card);
    return page;
}

}  // namespace tz::popover
