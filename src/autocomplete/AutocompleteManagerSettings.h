#pragma once

#include "autocomplete/AutocompleteSettingsModel.h"

namespace tz {

class AutocompleteManager;

// The Autocomplete settings tab's view of the running autocomplete manager:
// the status is the manager's, and every setter goes through the manager, so
// that it stores the value and acts on it at once. Main thread; lives no
// longer than the manager.
class AutocompleteManagerSettings final : public AutocompleteSettingsModel {
    Q_OBJECT
public:
    explicit AutocompleteManagerSettings(AutocompleteManager& manager, QObject* parent = nullptr);

    AutocompleteStatus status() const override;
    bool competingAutocompleteRunning() const override;
    AutocompleteModelStore& models() override;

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
    AutocompleteManager& manager_;
};

}  // namespace tz
