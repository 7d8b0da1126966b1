#pragma once

#include "autocomplete/AutocompleteModelCatalog.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tz {
class AutocompleteModelStore;
}

namespace tz::popover {

// A thin line between the tab's sections in the theme's border colour, kept
// in step with the appearance.
QFrame* sectionDivider(QWidget* parent);

// A warning: the triangle, then the wrapping text, both in the warning colour.
QWidget* settingsWarningLine(const QString& text, const char* name, QWidget* parent);

// The download controls of one model file, by its state in the store:
// "Download (1.3 GB)"; a progress bar with the progress line and "Cancel";
// the failure with "Try again"; "Downloaded" with "Delete".
class ModelControls final : public QWidget {
    Q_OBJECT
public:
    ModelControls(AutocompleteModelStore& store, const AutocompleteModel& model, QWidget* parent = nullptr);

    void setModel(const AutocompleteModel& model);
    const AutocompleteModel& model() const { return model_; }

private:
    void sync();

    QPointer<AutocompleteModelStore> store_;
    AutocompleteModel model_;
    QPushButton* download_;
    QWidget* progress_;
    QProgressBar* bar_;
    QLabel* progressText_;
    QWidget* failed_;
    QLabel* failure_;
    QWidget* ready_;
    QLabel* check_;
};

}  // namespace tz::popover
