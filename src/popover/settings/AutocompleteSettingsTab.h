#pragma once

#include "autocomplete/AutocompleteModelCatalog.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tz {
class AutocompleteModelStore;
class AutocompleteSettingsModel;
}

namespace tz::popover {

class BusySpinner;
class ModelControls;

// The model files the tab offers; the built-in catalogs unless a test gives its own.
struct AutocompleteTabCatalogs {
    QList<AutocompleteModel> autocomplete = AutocompleteModelCatalog::all();
    QList<AutocompleteModel> writing = LocalWritingModelCatalog::all();
    QList<AutocompleteModel> projectors = LocalWritingModelCatalog::projectors();
};

// The Autocomplete settings tab: the switch, why autocomplete does not run,
// the model with its download, the keys, what the model may use, the apps in
// which it is off, and below them the block for writing drafts with a local
// model. It stores nothing itself: every control writes through the settings
// model (or, for local writing, the settings file) and redraws from it.
class AutocompleteSettingsTab final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        AutocompleteTabCatalogs catalogs;
        // Installed memory in bytes; nothing when unknown.
        std::function<std::optional<qint64>()> installedMemory;
    };

    AutocompleteSettingsTab(AutocompleteSettingsModel& settings, Options options, QWidget* parent = nullptr);

    // Test hook: what the settings window's tab is built with (catalogs, memory,
    // the running apps); nothing restores the built-in ones.
    struct Testing {
        Options options;
        std::function<QList<QPair<QString, QString>>()> runningApps;
    };
    static void setForTesting(std::optional<Testing> testing);

private:
    QWidget* buildHeader();
    QWidget* buildStatus();
    QWidget* buildModelSection();
    QWidget* buildKeysSection();
    QWidget* buildContextSection();
    QWidget* buildAppsSection();
    void sync();
    void syncStatus();
    void syncModel();
    void syncApps();
    void fillAddAppMenu();

    AutocompleteSettingsModel& settings_;
    Options options_;
    QCheckBox* enabled_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* status_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    BusySpinner* statusSpinner_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* statusAction_ = nullptr;
    QWidget* competing_ = nullptr;
    QComboBox* model_ = nullptr;
    QLabel* summary_ = nullptr;
    QWidget* memoryWarning_ = nullptr;
    ModelControls* controls_ = nullptr;
    QComboBox* wordsShown_ = nullptr;
    QComboBox* wordsPerTab_ = nullptr;
    QCheckBox* acceptAll_ = nullptr;
    QCheckBox* windowContext_ = nullptr;
    QCheckBox* screenText_ = nullptr;
    QCheckBox* profile_ = nullptr;
    QPlainTextEdit* instructions_ = nullptr;
    QToolButton* addApp_ = nullptr;
    QMenu* addAppMenu_ = nullptr;
    QWidget* appRows_ = nullptr;
    QVBoxLayout* appRowsColumn_ = nullptr;
};

// The block for writing drafts with a local model: the switch, the model
// picker with its memory warning and download controls, and the optional image
// projector. Bound to "writingUsesLocalModel" and "writingLocalModelID".
class LocalWritingSettingsView final : public QWidget {
    Q_OBJECT
public:
    LocalWritingSettingsView(AutocompleteModelStore& models, AutocompleteTabCatalogs catalogs,
                             std::function<std::optional<qint64>()> installedMemory, QWidget* parent = nullptr);

private:
    void sync();

    AutocompleteTabCatalogs catalogs_;
    std::function<std::optional<qint64>()> installedMemory_;
    QCheckBox* uses_;
    QWidget* body_;
    QComboBox* model_;
    QLabel* summary_;
    QWidget* memoryWarning_;
    ModelControls* controls_;
    QWidget* projector_;
    ModelControls* projectorControls_;
};

}  // namespace tz::popover
