/*
 * Lets the user write drafts with a local model and choose which one, with download controls for
 * the model and for its image projector. There is no settings object in between: the handlers
 * store the choice in UserDefaults and then call sync, which reads it back and redraws the block.
 * sync runs at the end of construction and after the view's own two handlers, so code that changes
 * these keys elsewhere does not redraw an open view.
 */
#include "popover/settings/AutocompleteSettingsTab.h"

#include "autocomplete/AutocompleteSettings.h"
#include "autocomplete/LocalWriter.h"
#include "core/UserDefaults.h"
#include "popover/PopoverWidgets.h"
#include "popover/settings/AutocompleteSettingsTabModelControls.h"
#include "popover/settings/AutocompleteSettingsTabPresenter.h"
#include "popover/settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tz::popover {

namespace P = AutocompleteSettingsTabPresenter;
namespace Key = AutocompleteSettingsKey;

namespace {
QString key(const char* k) { return QString::fromLatin1(k); }
// Gives an empty id when nothing is stored, so callers hand the result to P::chosen and
// P::pickerIndex without a separate case.
QString storedModelID() { return UserDefaults::shared().string(key(Key::writingLocalModelID)).value_or(QString()); }
}  // namespace

LocalWritingSettingsView::LocalWritingSettingsView(AutocompleteModelStore& models, AutocompleteTabCatalogs catalogs,
                                                   std::function<std::optional<qint64>()> installedMemory,
                                                   QWidget* parent)
    : QWidget(parent), catalogs_(std::move(catalogs)), installedMemory_(std::move(installedMemory)) {
    setObjectName(QStringLiteral("localWriting"));
    QVBoxLayout* column = settingsStack(this, 6);
    uses_ = settingsCheckBox(QStringLiteral("Write with Tavi on this computer"), "writingUsesLocalModel", this);
    column->addWidget(uses_);
    column->addWidget(settingsCaption(
        QStringLiteral("A local model writes the draft instead of your assistant on Zorvik: private, offline and free, "
                       "but without projects, assistant instructions or memory, and drafts are not saved to your "
                       "writing sessions. Expect simpler drafts than with the assistant."),
        this));

    body_ = new QWidget(this);
    QVBoxLayout* bodyColumn = settingsStack(body_, 6);
    model_ = settingsPicker(QStringLiteral("Model"), "writingModel", bodyColumn, body_);
    // Reads the member, since the catalogs parameter was moved from in the initializer list and no
    // longer holds the models.
    for (const auto& m : catalogs_.writing) model_->addItem(P::pickerText(m), m.id);
    summary_ = settingsCaption(QString(), body_);
    summary_->setObjectName(QStringLiteral("writingModelSummary"));
    bodyColumn->addWidget(summary_);

    memoryWarning_ = settingsWarningLine(
        QStringLiteral("This computer has less memory than this model is meant for. Drafts may be slow."),
        "writingMemoryWarning", body_);
    bodyColumn->addWidget(memoryWarning_);

    const AutocompleteModel chosen = P::chosen(catalogs_.writing, storedModelID());
    controls_ = new ModelControls(models, chosen, body_);
    controls_->setObjectName(QStringLiteral("writingModelControls"));
    bodyColumn->addWidget(controls_);

    projector_ = new QWidget(body_);
    projector_->setObjectName(QStringLiteral("projector"));
    QVBoxLayout* projectorColumn = settingsStack(projector_, 6);
    projectorColumn->addWidget(sectionDivider(projector_));
    projectorColumn->addWidget(plainLabel(QStringLiteral("Image understanding (optional)"), 11, ColorToken::Text,
                                          projector_, QFont::Medium));
    projectorColumn->addWidget(settingsCaption(QStringLiteral("Lets the model see the screenshot of the window, not "
                                                              "only its text. Drafts take about a second longer."),
                                               projector_));
    const auto projector = LocalWritingModelCatalog::projector(chosen, catalogs_.projectors);
    // ModelControls needs a model to be constructed, even if the chosen one has no projector. The
    // writing model then fills the gap, and the sync at the end of construction hides the whole
    // projector block, so these controls do not show it.
    projectorControls_ = new ModelControls(models, projector.value_or(chosen), projector_);
    projectorControls_->setObjectName(QStringLiteral("projectorControls"));
    projectorColumn->addWidget(projectorControls_);
    bodyColumn->addWidget(projector_);
    column->addWidget(body_);

    // The value has to be stored before sync, which reads it from the settings again. In the other
    // order the box would jump back to its old state.
    connect(uses_, &QCheckBox::clicked, this, [this](bool on) {
        UserDefaults::shared().setBool(key(Key::writingUsesLocalModel), on);
        sync();
    });
    connect(model_, &QComboBox::activated, this, [this](int row) {
        UserDefaults::shared().setString(key(Key::writingLocalModelID), model_->itemData(row).toString());
        sync();
    });
    sync();
}

void LocalWritingSettingsView::sync() {
    const bool on = Settings::boolean(key(Key::writingUsesLocalModel), false);
    {
        // The inner braces end the blocker right after the change, so the check box emits signals
        // again for the rest of the method.
        const QSignalBlocker blocker(uses_);
        uses_->setChecked(on);
    }
    body_->setVisible(on);
    const QString id = storedModelID();
    {
        const QSignalBlocker blocker(model_);
        model_->setCurrentIndex(P::pickerIndex(catalogs_.writing, id));
    }
    const AutocompleteModel chosen = P::chosen(catalogs_.writing, id);
    summary_->setText(chosen.summary);
    // installedMemory_ is called without a check, so the caller must pass a function that is not
    // empty. AutocompleteSettingsTab fills in a default before it creates this view.
    memoryWarning_->setVisible(P::lacksMemory(installedMemory_(), chosen.advisedMemoryGB));
    controls_->setModel(chosen);
    const auto projector = LocalWritingModelCatalog::projector(chosen, catalogs_.projectors);
    projector_->setVisible(projector.has_value());
    // Without a projector the controls keep their former model. That does not show, because the
    // line above has hidden the block around them.
    if (projector) projectorControls_->setModel(*projector);
}

}  // namespace tz::popover
