#pragma once

#include "autocomplete/AutocompleteSettings.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

namespace tz {

class AutocompleteModelStore;
class UserDefaults;

// Whether autocomplete works and, if not, why.
struct AutocompleteStatus {
    enum class Kind {
        Off,
        Unsupported,         // no X11 session: keystrokes of other apps cannot be watched
        SignedOut,
        NeedsModel,
        NeedsAccessibility,  // the desktop's accessibility bus is off
        Loading,
        Ready,
        Paused,  // text: the reason
        Failed,  // text: the message
    };
    Kind kind = Kind::Off;
    QString text;

    static AutocompleteStatus of(Kind kind, QString text = {}) { return {kind, std::move(text)}; }
    bool operator==(const AutocompleteStatus&) const = default;
};

// What the Autocomplete settings tab reads and writes. Each setter stores its
// value under its settings key (AutocompleteSettingsKey) and applies it;
// changed() tells the tab to redraw. The autocomplete controller implements
// it; StoredAutocompleteSettings stands in where no controller runs. Main thread.
class AutocompleteSettingsModel : public QObject {
    Q_OBJECT
public:
    using AppList = QList<QPair<QString, QString>>;  // (app id, app name)

    using QObject::QObject;

    virtual AutocompleteStatus status() const = 0;
    virtual bool competingAutocompleteRunning() const { return false; }
    virtual AutocompleteModelStore& models() = 0;

    virtual bool enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual QString modelID() const = 0;
    virtual void setModelID(const QString& id) = 0;
    virtual qint64 wordsShown() const = 0;
    virtual void setWordsShown(qint64 words) = 0;
    virtual qint64 wordsPerTab() const = 0;
    virtual void setWordsPerTab(qint64 words) = 0;
    virtual bool acceptAllKeyEnabled() const = 0;
    virtual void setAcceptAllKeyEnabled(bool on) = 0;
    virtual bool usesWindowContext() const = 0;
    virtual void setUsesWindowContext(bool on) = 0;
    virtual bool usesScreenText() const = 0;
    virtual void setUsesScreenText(bool on) = 0;
    virtual bool usesProfile() const = 0;
    virtual void setUsesProfile(bool on) = 0;
    virtual QString instructions() const = 0;
    virtual void setInstructions(const QString& text) = 0;
    virtual bool improvesBrowserCompatibility() const = 0;
    virtual void setImprovesBrowserCompatibility(bool on) = 0;

    virtual QMap<QString, QString> disabledApps() const = 0;
    virtual void disableApp(const QString& appID, const QString& name) = 0;
    virtual void enableApp(const QString& appID) = 0;
    // Running apps that can still be switched off, sorted by name.
    virtual AppList switchableApps() const = 0;

    // The status line's "Turn On": asks the desktop to switch its accessibility bus on.
    virtual void turnOnAccessibility() = 0;

signals:
    void changed();
};

// The settings read from and written to the settings file, with the status
// worked out from what the desktop and the model store say. Used while no
// autocomplete controller runs.
class StoredAutocompleteSettings final : public AutocompleteSettingsModel {
    Q_OBJECT
public:
    struct Services {
        std::function<bool()> hasX11;             // an X11 display is reachable
        std::function<bool()> signedIn;
        std::function<bool()> accessibilityOn;    // read afresh at every status()
        std::function<bool()> turnOnAccessibility;
        std::function<AppList()> runningApps;     // every running app (id, name)
    };

    StoredAutocompleteSettings(AutocompleteModelStore& models, Services services, QObject* parent = nullptr);

    AutocompleteStatus status() const override;
    AutocompleteModelStore& models() override { return models_; }

    bool enabled() const override;
    void setEnabled(bool on) override;
    QString modelID() const override;
    void setModelID(const QString& id) override;
    qint64 wordsShown() const override;
    void setWordsShown(qint64 words) override;
    qint64 wordsPerTab() const override;
    void setWordsPerTab(qint64 words) override;
    bool acceptAllKeyEnabled() const override;
    void setAcceptAllKeyEnabled(bool on) override;
    bool usesWindowContext() const override;
    void setUsesWindowContext(bool on) override;
    bool usesScreenText() const override;
    void setUsesScreenText(bool on) override;
    bool usesProfile() const override;
    void setUsesProfile(bool on) override;
    QString instructions() const override;
    void setInstructions(const QString& text) override;
    bool improvesBrowserCompatibility() const override;
    void setImprovesBrowserCompatibility(bool on) override;

    QMap<QString, QString> disabledApps() const override;
    void disableApp(const QString& appID, const QString& name) override;
    void enableApp(const QString& appID) override;
    AppList switchableApps() const override;

    void turnOnAccessibility() override;

private:
    void setBool(const char* key, bool value);

    AutocompleteModelStore& models_;
    Services services_;
};

}  // namespace tz
