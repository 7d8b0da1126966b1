/*
 * Exposes the autocomplete settings as a model over the shared UserDefaults. The getters read the
 * store afresh, so there is no cached copy to keep in step. The setters write first and then emit
 * changed(), so a listener that reads back gets the new value. status() combines the settings with
 * the optional service callbacks and the model files on disk, and changes in the model store are
 * passed on as changed().
 */
#include "autocomplete/AutocompleteSettingsModel.h"

#include "autocomplete/AutocompleteModelCatalog.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "core/UserDefaults.h"

#include <algorithm>

namespace tz {

namespace Key = AutocompleteSettingsKey;

namespace {
QString key(const char* k) { return QString::fromLatin1(k); }
UserDefaults& store() { return UserDefaults::shared(); }
}  // namespace

// The model store is held by reference and must outlive this object.
StoredAutocompleteSettings::StoredAutocompleteSettings(AutocompleteModelStore& models, Services services,
                                                       QObject* parent)
    : AutocompleteSettingsModel(parent), models_(models), services_(std::move(services)) {
    // A download that ends changes whether a model is missing.
    connect(&models_, &AutocompleteModelStore::statesChanged, this, &AutocompleteSettingsModel::changed);
}

// The checks run in a fixed order and the first obstacle is the one reported: signed out with no
// model installed gives SignedOut. A service callback that was not supplied is skipped, as if its
// condition were met.
AutocompleteStatus StoredAutocompleteSettings::status() const {
    using K = AutocompleteStatus::Kind;
    if (!enabled()) return AutocompleteStatus::of(K::Off);
    if (services_.hasX11 && !services_.hasX11()) return AutocompleteStatus::of(K::Unsupported);
    if (services_.signedIn && !services_.signedIn()) return AutocompleteStatus::of(K::SignedOut);
    // Asks the disk and not the store's published states, so a model file removed by other means
    // is noticed at the next call.
    if (!AutocompleteModelStore::isInstalled(AutocompleteModelCatalog::resolve(modelID())))
        return AutocompleteStatus::of(K::NeedsModel);
    if (services_.accessibilityOn && !services_.accessibilityOn()) return AutocompleteStatus::of(K::NeedsAccessibility);
    // Nothing stands in the way; whether suggestions run is the controller's to say.
    return AutocompleteStatus::of(K::Off);
}

// Emits even when the value is the same as before, so a listener that answered changed() by
// calling a setter would loop.
void StoredAutocompleteSettings::setBool(const char* k, bool value) {
    store().setBool(key(k), value);
    emit changed();
}

bool StoredAutocompleteSettings::enabled() const { return Settings::boolean(key(Key::enabled), false); }
void StoredAutocompleteSettings::setEnabled(bool on) { setBool(Key::enabled, on); }

QString StoredAutocompleteSettings::modelID() const {
    // The fallback argument is evaluated even when an id is stored, so the catalog list must never
    // be empty. Its first entry is the default, which makes the catalog's order matter.
    return store().string(key(Key::modelID)).value_or(AutocompleteModelCatalog::all().first().id);
}
void StoredAutocompleteSettings::setModelID(const QString& id) {
    store().setString(key(Key::modelID), id);
    emit changed();
}

qint64 StoredAutocompleteSettings::wordsShown() const {
    // The range is enforced on reading, while the setter stores what it is given: after setting 20
    // this returns 8.
    return Settings::clampWordsShown(Settings::integer(key(Key::wordsShown), 4));
}
void StoredAutocompleteSettings::setWordsShown(qint64 words) {
    store().setInt(key(Key::wordsShown), words);
    emit changed();
}

qint64 StoredAutocompleteSettings::wordsPerTab() const {
    // Unlike the words shown, 0 passes the clamp here, because it stands for all words.
    return Settings::clampWordsPerTab(Settings::integer(key(Key::wordsPerTab), 1));
}
void StoredAutocompleteSettings::setWordsPerTab(qint64 words) {
    store().setInt(key(Key::wordsPerTab), words);
    emit changed();
}

bool StoredAutocompleteSettings::acceptAllKeyEnabled() const {
    return Settings::boolean(key(Key::acceptAllKeyEnabled), true);
}
void StoredAutocompleteSettings::setAcceptAllKeyEnabled(bool on) { setBool(Key::acceptAllKeyEnabled, on); }

bool StoredAutocompleteSettings::usesWindowContext() const {
    return Settings::boolean(key(Key::usesWindowContext), true);
}
void StoredAutocompleteSettings::setUsesWindowContext(bool on) { setBool(Key::usesWindowContext, on); }

bool StoredAutocompleteSettings::usesScreenText() const { return Settings::boolean(key(Key::usesScreenText), true); }
void StoredAutocompleteSettings::setUsesScreenText(bool on) { setBool(Key::usesScreenText, on); }

bool StoredAutocompleteSettings::usesProfile() const { return Settings::boolean(key(Key::usesProfile), true); }
void StoredAutocompleteSettings::setUsesProfile(bool on) { setBool(Key::usesProfile, on); }

QString StoredAutocompleteSettings::instructions() const {
    return store().string(key(Key::instructions)).value_or(QString());
}
void StoredAutocompleteSettings::setInstructions(const QString& text) {
    store().setString(key(Key::instructions), text);
    emit changed();
}

bool StoredAutocompleteSettings::improvesBrowserCompatibility() const {
    return Settings::boolean(key(Key::improvesBrowserCompatibility), true);
}
void StoredAutocompleteSettings::setImprovesBrowserCompatibility(bool on) {
    setBool(Key::improvesBrowserCompatibility, on);
}

QMap<QString, QString> StoredAutocompleteSettings::disabledApps() const { return Settings::autocompleteDisabledApps(); }

void StoredAutocompleteSettings::disableApp(const QString& appID, const QString& name) {
    // The table is stored as one value, so a change reads it whole, edits the copy and writes it
    // back. An app that is already listed gets the new name.
    QMap<QString, QString> apps = disabledApps();
    apps.insert(appID, name);
    store().setStringDictionary(key(Key::disabledApps), apps);
    emit changed();
}

void StoredAutocompleteSettings::enableApp(const QString& appID) {
    QMap<QString, QString> apps = disabledApps();
    // Removing an id that is not listed leaves the table as it was, though it is still written
    // back and changed() still fires.
    apps.remove(appID);
    store().setStringDictionary(key(Key::disabledApps), apps);
    emit changed();
}

AutocompleteSettingsModel::AppList StoredAutocompleteSettings::switchableApps() const {
    // Without the callback there are no running apps to offer, and the result is empty.
    AppList apps = services_.runningApps ? services_.runningApps() : AppList{};
    const QMap<QString, QString> off = disabledApps();
    // The id in first decides whether an app is already disabled; the name in second only affects
    // the order. remove_if() moves the kept entries to the front and erase() cuts off the rest.
    apps.erase(std::remove_if(apps.begin(), apps.end(), [&](const auto& app) { return off.contains(app.first); }),
               apps.end());
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) {
        // Folding the case first keeps capitals from affecting the order: "Browser" sorts before
        // "editor" however either is written.
        return QString::localeAwareCompare(a.second.toCaseFolded(), b.second.toCaseFolded()) < 0;
    });
    return apps;
}

void StoredAutocompleteSettings::turnOnAccessibility() {
    // changed() follows even without a callback, which prompts listeners to ask for status()
    // again.
    if (services_.turnOnAccessibility) services_.turnOnAccessibility();
    emit changed();
}

}  // namespace tz
