/*
 * Adapts the settings page's interface to one AutocompleteManager, forwarding calls and
 * translating the manager's status into the page's own type. No setting is cached here: a getter
 * asks the manager when it is called, so a page that reads again after `changed` sees the current
 * values. Setters emit nothing themselves; news of a change comes back through the manager's
 * signals, which the constructor joins to `changed`. Only turnOnAccessibility emits directly.
 */
#include "autocomplete/AutocompleteManagerSettings.h"

#include "autocomplete/AutocompleteManager.h"

namespace tz {

// Three different signals end in the one `changed`, which does not say what moved, so a listener
// has to read again whatever it shows. With `this` as the receiver, Qt drops the connections when
// either object is destroyed.
AutocompleteManagerSettings::AutocompleteManagerSettings(AutocompleteManager& manager, QObject* parent)
    : AutocompleteSettingsModel(parent), manager_(manager) {
    connect(&manager_, &AutocompleteManager::statusChanged, this, &AutocompleteSettingsModel::changed);
    connect(&manager_, &AutocompleteManager::settingsChanged, this, &AutocompleteSettingsModel::changed);
    connect(&manager_, &AutocompleteManager::competingAutocompleteRunningChanged, this,
            &AutocompleteSettingsModel::changed);
}

// The two Kind enums are separate types, so they are matched by name and never cast by number.
// Only Paused and Failed carry text across.
AutocompleteStatus AutocompleteManagerSettings::status() const {
    using From = AutocompleteManager::Status::Kind;
    using To = AutocompleteStatus::Kind;
    const AutocompleteManager::Status& s = manager_.status();
    switch (s.kind) {
    case From::Paused: return AutocompleteStatus::of(To::Paused, s.text);
    case From::Failed: return AutocompleteStatus::of(To::Failed, s.text);
    case From::Off: return AutocompleteStatus::of(To::Off);
    // The local model cannot run on this computer: no status line, as while off. (The page's own
    // Unsupported is the missing X11 session, which the manager reports as a failure to watch keys.)
    case From::Unsupported: return AutocompleteStatus::of(To::Off);
    case From::SignedOut: return AutocompleteStatus::of(To::SignedOut);
    case From::NeedsModel: return AutocompleteStatus::of(To::NeedsModel);
    case From::NeedsAccessibility: return AutocompleteStatus::of(To::NeedsAccessibility);
    case From::Loading: return AutocompleteStatus::of(To::Loading);
    case From::Ready: return AutocompleteStatus::of(To::Ready);
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a newly added kind instead of letting
    // it pass as Off.
    return AutocompleteStatus::of(To::Off);
}

bool AutocompleteManagerSettings::competingAutocompleteRunning() const { return manager_.competingAutocompleteRunning(); }
// Hands out the manager's own store, not a copy. This class connects to no signal of the store
// itself.
AutocompleteModelStore& AutocompleteManagerSettings::models() { return manager_.models(); }

bool AutocompleteManagerSettings::enabled() const { return manager_.enabled(); }
void AutocompleteManagerSettings::setEnabled(bool on) { manager_.setEnabled(on); }
QString AutocompleteManagerSettings::modelID() const { return manager_.modelID(); }
void AutocompleteManagerSettings::setModelID(const QString& id) { manager_.setModelID(id); }
qint64 AutocompleteManagerSettings::wordsShown() const { return manager_.wordsShown(); }
// The clamp comes before the cast to int. Cast first, 4294967300 would wrap to 4 and pass for an
// ordinary count.
void AutocompleteManagerSettings::setWordsShown(qint64 words) {
    manager_.setWordsShown(int(Settings::clampWordsShown(words)));
}
qint64 AutocompleteManagerSettings::wordsPerTab() const { return manager_.wordsPerTab(); }
// Has its own clamp, in the same order as above; the value is not compared with wordsShown here.
void AutocompleteManagerSettings::setWordsPerTab(qint64 words) {
    manager_.setWordsPerTab(int(Settings::clampWordsPerTab(words)));
}
bool AutocompleteManagerSettings::acceptAllKeyEnabled() const { return manager_.acceptAllKeyEnabled(); }
void AutocompleteManagerSettings::setAcceptAllKeyEnabled(bool on) { manager_.setAcceptAllKeyEnabled(on); }
bool AutocompleteManagerSettings::usesWindowContext() const { return manager_.usesWindowContext(); }
void AutocompleteManagerSettings::setUsesWindowContext(bool on) { manager_.setUsesWindowContext(on); }
bool AutocompleteManagerSettings::usesScreenText() const { return manager_.usesScreenText(); }
void AutocompleteManagerSettings::setUsesScreenText(bool on) { manager_.setUsesScreenText(on); }
bool AutocompleteManagerSettings::usesProfile() const { return manager_.usesProfile(); }
void AutocompleteManagerSettings::setUsesProfile(bool on) { manager_.setUsesProfile(on); }
QString AutocompleteManagerSettings::instructions() const { return manager_.instructions(); }
void AutocompleteManagerSettings::setInstructions(const QString& text) { manager_.setInstructions(text); }
bool AutocompleteManagerSettings::improvesBrowserCompatibility() const {
    return manager_.improvesBrowserCompatibility();
}
void AutocompleteManagerSettings::setImprovesBrowserCompatibility(bool on) {
    manager_.setImprovesBrowserCompatibility(on);
}

// Returns the map by value although the manager returns a reference, so a caller can walk its copy
// while calling enableApp.
QMap<QString, QString> AutocompleteManagerSettings::disabledApps() const { return manager_.disabledApps(); }
void AutocompleteManagerSettings::disableApp(const QString& appID, const QString& name) {
    manager_.disableApp(appID, name);
}
void AutocompleteManagerSettings::enableApp(const QString& appID) { manager_.enableApp(appID); }
AutocompleteSettingsModel::AppList AutocompleteManagerSettings::switchableApps() const {
    return manager_.switchableApps();
}

void AutocompleteManagerSettings::turnOnAccessibility() {
    manager_.turnOnAccessibility();
    // Makes the page read again even when the call left the manager's status as it was and no
    // signal came from there.
    emit changed();
}

}  // namespace tz
