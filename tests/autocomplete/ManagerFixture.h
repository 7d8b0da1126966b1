/*
 * Supplies the fakes for running an autocomplete manager without a desktop. The services bundle
 * hands shared fakes to the manager, while the test keeps its own pointers to change their state
 * and read what was recorded. The overlay is made on demand and owned by its receiver, so the
 * bundle keeps a plain pointer to it.
 */
#pragma once

#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "core/UserDefaults.h"

#include "EngineFixture.h"
#include "support/FakeTextLayer.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>

namespace tz::test {

// Records what the manager asks of the ghost-text panel.
class RecordingOverlay final : public AutocompleteOverlayPanel {
public:
    // Accepts a caret of any size, or else a field with a positive width. A refused request is
    // still logged in the list of shows and hides the panel, but leaves the last shown text as it
    // was.
    bool show(const QString& text, const std::optional<QRectF>& caret, const std::optional<QRectF>& field,
              const std::optional<AutocompleteFieldFont>&, bool) override {
        shows << text;
        lastCaret = caret;
        const bool ok = caret || (field && field->width() > 0);
        visible = ok;
        if (ok) shown = text;
        return ok;
    }
    // Consumes typed text from the front: with "brown fox" shown, typing "brown " leaves "fox".
    // Typing the whole suggestion, or something different, hides the panel and returns false.
    bool advance(const QString& typed) override {
        if (visible && shown.startsWith(typed) && typed.size() < shown.size()) {
            shown = shown.mid(typed.size());
            return true;
        }
        visible = false;
        return false;
    }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    bool shownInline() const override { return true; }
    void setDebugAppName(const QString& name) override { appName = name; }

    bool visible = false;
    QString shown;
    QStringList shows;
    QString appName;
    std::optional<QRectF> lastCaret;
};

// A verified copy of a tiny model as the catalog's default file, in a folder of its own.
inline void installTinyModel(const QString& source) {
    const AutocompleteModel entry = AutocompleteModelCatalog::all().first();
    // QFile::copy does not overwrite, so a file left from an earlier install has to go first.
    QFile::remove(AutocompleteModelStore::fileURL(entry));
    QFile::copy(source, AutocompleteModelStore::fileURL(entry));
    QFile marker(AutocompleteModelStore::markerURL(entry));
    if (marker.open(QIODevice::WriteOnly)) marker.close();
}

struct ManagerServices {
    std::shared_ptr<FakeTextFields> fields = std::make_shared<FakeTextFields>();
    std::shared_ptr<FakeActiveWindow> window = std::make_shared<FakeActiveWindow>();
    std::shared_ptr<FakeKeyWatcher> keys = std::make_shared<FakeKeyWatcher>();
    std::shared_ptr<FakeSyntheticInput> input = std::make_shared<FakeSyntheticInput>();
    // Null until the manager asks for a panel, and invalid once the owner destroys that panel.
    RecordingOverlay* overlay = nullptr;
    bool signedIn = true;

    // The callbacks capture this object, so it has to stay in place and outlive the manager that
    // uses them. Changing signedIn later is seen at the next call.
    AutocompleteManager::Services services() {
        AutocompleteManager::Services s;
        s.textFields = fields;
        s.activeWindow = window;
        s.keyWatcher = keys;
        // The key watcher and the manager share one window fake, so both see the same active
        // window.
        keys->desktop = window;
        s.input = input;
        s.makeOverlay = [this] {
            auto made = std::make_unique<RecordingOverlay>();
            overlay = made.get();
            return made;
        };
        s.signedIn = [this] { return signedIn; };
        s.profileText = [] { return QStringLiteral("Sam"); };
        s.engineThreads = 2;
        s.ownBundleID = QStringLiteral("tavi-zorvik");
        // Each call resets the active window to this one, so a test that wants another sets it
        // afterwards.
        window->window = platform::WindowInfo{7, 4242, QStringLiteral("Mousepad"), QStringLiteral("mousepad"),
                                              QStringLiteral("Notes"), QRect(80, 60, 600, 400),
                                              QStringLiteral("Mousepad")};
        return s;
    }
};

}  // namespace tz::test
