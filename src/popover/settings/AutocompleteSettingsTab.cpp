/*
 * Builds the Autocomplete settings page and keeps its widgets in step with an
 * AutocompleteSettingsModel. The build methods create the widgets and pass user input to the
 * model's setters; when the model emits changed, sync reads the values again and redraws. News
 * about model files takes a shorter path, from the store's statesChanged to syncStatus.
 * buildAutocompleteSettingsTab chooses the model behind the page: one on the running manager, or
 * one on the stored settings when there is no manager.
 */
#include "popover/settings/AutocompleteSettingsTab.h"

#include "account/AuthManager.h"
#include "app/AppState.h"
#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteManagerSettings.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "autocomplete/AutocompleteSettingsModel.h"
#include "core/TaviTheme.h"
#include "popover/PopoverIcons.h"
#include "popover/PopoverWidgets.h"
#include "popover/settings/AutocompleteSettingsTabModelControls.h"
#include "popover/settings/AutocompleteSettingsTabPresenter.h"
#include "popover/settings/SettingsTabs.h"
#include "popover/settings/SettingsWidgets.h"
#include "platform/CapturePermission.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::popover {

namespace P = AutocompleteSettingsTabPresenter;

namespace {

// The id goes in as item data and the activated handler reads it back, so the visible text can be
// reworded without changing what is stored.
void showModels(QComboBox* combo, const QList<AutocompleteModel>& models) {
    for (const auto& m : models) combo->addItem(P::pickerText(m), m.id);
}

// Moves the selection without emitting the combo's signals. A row of -1, which findData returns
// when no item matches, leaves nothing selected, so an odd stored value shows as no choice and is
// not overwritten.
void selectRow(QComboBox* combo, int row) {
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(row);
}

// The static is created on first use, so it is ready whatever order the program's globals are
// initialized in.
std::optional<AutocompleteSettingsTab::Testing>& testing() {
    static std::optional<AutocompleteSettingsTab::Testing> value;
    return value;
}

const QString kMemoryWarning =
    QStringLiteral("This computer has less memory than this model is meant for. Typing may feel slow.");

}  // namespace

// The order matters: body_ must exist before the section builders run, because they use it as
// parent, and sync comes last because it dereferences widgets from all the builders. settings is
// kept by reference and has to outlive its use here.
AutocompleteSettingsTab::AutocompleteSettingsTab(AutocompleteSettingsModel& settings, Options options, QWidget* parent)
    : QWidget(parent), settings_(settings), options_(std::move(options)) {
    setObjectName(QStringLiteral("autocompleteSettings"));
    // Must come before the function is copied into LocalWritingSettingsView and before the first
    // sync: both call it without a check, and calling an empty std::function throws.
    if (!options_.installedMemory) options_.installedMemory = [] { return P::installedMemory(); };
    QVBoxLayout* column = settingsStack(this, 12);
    column->addWidget(buildHeader());

    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("autocompleteBody"));
    QVBoxLayout* bodyColumn = settingsStack(body_, 12);
    bodyColumn->addWidget(buildStatus());
    competing_ = settingsWarningLine(QStringLiteral("Another autocomplete app is running too. Both show suggestions "
                                                    "and react to Tab; quit one of them."),
                                     "competing", body_);
    bodyColumn->addWidget(competing_);
    // The four builders run left to right before the loop adds the first divider. Each section
    // still lands below its own divider, since addWidget decides the position, not the creation.
    for (QWidget* section : {buildModelSection(), buildKeysSection(), buildContextSection(), buildAppsSection()}) {
        bodyColumn->addWidget(sectionDivider(body_));
        bodyColumn->addWidget(section);
    }
    column->addWidget(body_);

    column->addWidget(sectionDivider(this));
    // Goes into the outer column and not into body_, so it stays visible when autocomplete is
    // switched off.
    column->addWidget(
        new LocalWritingSettingsView(settings_.models(), options_.catalogs, options_.installedMemory, this));

    // A change of settings redraws the whole tab. The store's signal needs just the status line
    // here, because ModelControls listens to the store itself.
    connect(&settings_, &AutocompleteSettingsModel::changed, this, &AutocompleteSettingsTab::sync);
    connect(&settings_.models(), &AutocompleteModelStore::statesChanged, this, &AutocompleteSettingsTab::syncStatus);
    TaviTheme::onAppearanceChange(this, [this] { sync(); });
    sync();
}

QWidget* AutocompleteSettingsTab::buildHeader() {
    auto* header = new QWidget(this);
    QVBoxLayout* column = settingsStack(header, 4);
    enabled_ = settingsCheckBox(QStringLiteral("Suggest the next words while typing"), "autocompleteEnabled", header);
    column->addWidget(enabled_);
    column->addWidget(settingsCaption(
        QStringLiteral("Gray text appears after the cursor in any app. Tab takes the next word, Esc hides it. A small "
                       "model runs on this computer: what you type never leaves it."),
        header));
    // clicked fires for user input and not for setChecked, so sync can set the box without the
    // value being written back.
    connect(enabled_, &QCheckBox::clicked, this, [this](bool on) { settings_.setEnabled(on); });
    return header;
}

QWidget* AutocompleteSettingsTab::buildStatus() {
    status_ = new QWidget(body_);
    status_->setObjectName(QStringLiteral("autocompleteStatus"));
    QVBoxLayout* column = settingsStack(status_, 5);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    statusSymbol_ = new QLabel(status_);
    row->addWidget(statusSymbol_, 0, Qt::AlignTop);
    statusSpinner_ = new BusySpinner(12, status_);
    row->addWidget(statusSpinner_, 0, Qt::AlignTop);
    statusText_ = settingsCaption(QString(), status_);
    statusText_->setObjectName(QStringLiteral("statusText"));
    row->addWidget(statusText_, 1);
    column->addLayout(row);
    statusAction_ = new QPushButton(status_);
    statusAction_->setObjectName(QStringLiteral("statusAction"));
    statusAction_->setFont(TaviTheme::font(11));
    column->addWidget(statusAction_, 0, Qt::AlignLeft);
    // The click has this one effect whatever text syncStatus puts on the button, so a status
    // offering another action would need its own handler.
    connect(statusAction_, &QPushButton::clicked, this, [this] { settings_.turnOnAccessibility(); });
    return status_;
}

QWidget* AutocompleteSettingsTab::buildModelSection() {
    auto* section = new QWidget(body_);
    section->setObjectName(QStringLiteral("modelSection"));
    QVBoxLayout* column = settingsStack(section, 6);
    model_ = settingsPicker(QStringLiteral("Model"), "autocompleteModel", column, section);
    showModels(model_, options_.catalogs.autocomplete);
    summary_ = settingsCaption(QString(), section);
    summary_->setObjectName(QStringLiteral("modelSummary"));
    column->addWidget(summary_);
    memoryWarning_ = settingsWarningLine(kMemoryWarning, "memoryWarning", section);
    column->addWidget(memoryWarning_);
    controls_ = new ModelControls(settings_.models(), P::chosen(options_.catalogs.autocomplete, settings_.modelID()),
                                  section);
    controls_->setObjectName(QStringLiteral("autocompleteModelControls"));
    column->addWidget(controls_);
    connect(model_, &QComboBox::activated, this,
            [this](int row) { settings_.setModelID(model_->itemData(row).toString()); });
    return section;
}

QWidget* AutocompleteSettingsTab::buildKeysSection() {
    auto* section = new QWidget(body_);
    QVBoxLayout* column = settingsStack(section, 6);
    wordsShown_ = settingsPicker(QStringLiteral("Gray words"), "wordsShown", column, section);
    // sync looks the number up with findData, so value and row need not be equal: 5 words sit in
    // row 4.
    for (int words = 1; words <= 8; ++words) wordsShown_->addItem(QString::number(words), words);
    wordsPerTab_ = settingsPicker(QStringLiteral("Words per Tab"), "wordsPerTab", column, section);
    // Zero is a real stored value, shown as All. sync finds the row through P::wordsPerTabIndex,
    // which has to follow the order used here.
    for (qint64 words : P::kWordsPerTabValues)
        wordsPerTab_->addItem(words == 0 ? QStringLiteral("All") : QString::number(words), words);
    acceptAll_ = settingsCheckBox(QStringLiteral("The key above Tab accepts all gray words"), "acceptAllKey", section);
    column->addWidget(acceptAll_);
    column->addWidget(settingsCaption(QStringLiteral("On a German keyboard that is ^, on a US keyboard `."), section));
    connect(wordsShown_, &QComboBox::activated, this,
            [this](int row) { settings_.setWordsShown(wordsShown_->itemData(row).toLongLong()); });
    connect(wordsPerTab_, &QComboBox::activated, this,
            [this](int row) { settings_.setWordsPerTab(wordsPerTab_->itemData(row).toLongLong()); });
    connect(acceptAll_, &QCheckBox::clicked, this, [this](bool on) { settings_.setAcceptAllKeyEnabled(on); });
    return section;
}

QWidget* AutocompleteSettingsTab::buildContextSection() {
    auto* section = new QWidget(body_);
    QVBoxLayout* column = settingsStack(section, 6);
    column->addWidget(plainLabel(QStringLiteral("What the model may use"), 11, ColorToken::Text, section,
                                 QFont::Medium));
    windowContext_ = settingsCheckBox(QStringLiteral("App and window title"), "usesWindowContext", section);
    screenText_ = settingsCheckBox(QStringLiteral("Text on screen around the field"), "usesScreenText", section);
    profile_ = settingsCheckBox(QStringLiteral("Your profile from Tavi"), "usesProfile", section);
    for (QCheckBox* box : {windowContext_, screenText_, profile_}) column->addWidget(box);

    auto* instructionsBlock = new QWidget(section);
    QVBoxLayout* block = settingsStack(instructionsBlock, 4);
    block->addWidget(plainLabel(QStringLiteral("How you write (optional)"), 11, ColorToken::Text, instructionsBlock));
    instructions_ = new QPlainTextEdit(instructionsBlock);
    instructions_->setObjectName(QStringLiteral("instructions"));
    instructions_->setPlaceholderText(QStringLiteral("e.g. I write German and English, short and friendly."));
    instructions_->setFont(TaviTheme::font(11));
    instructions_->setTabChangesFocus(true);
    instructions_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    block->addWidget(instructions_);
    block->addWidget(settingsCaption(QStringLiteral("Names, places and dates help most. Small models follow style "
                                                    "rules such as Sie or du only loosely."),
                                     instructionsBlock));
    column->addWidget(instructionsBlock);
    column->addWidget(settingsCaption(
        QStringLiteral("All of this stays on this computer. Screen text is read once per text field and not stored."),
        section));

    // Two to four lines high, growing with the text.
    auto fit = [this] {
        const QFontMetrics metrics(instructions_->font());
        int lines = 0;
        // A block with no layout, or with no lines laid out yet, counts as one. A paragraph
        // wrapped over three lines and a short one after it give 3 + 1 = 4; an empty field gives
        // 1.
        for (QTextBlock b = instructions_->document()->begin(); b.isValid(); b = b.next())
            lines += b.layout() ? std::max(1, b.layout()->lineCount()) : 1;
        // An empty field therefore still shows two lines, and a text of nine lines shows four and
        // scrolls.
        const int shown = std::clamp(lines, 2, 4);
        // Margin and frame take space both above and below the text, hence the doubling: a margin
        // of 4 and a frame of 1 add 8 + 2 = 10 pixels.
        const int margins = int(instructions_->document()->documentMargin() * 2) + instructions_->frameWidth() * 2;
        instructions_->setFixedHeight(shown * metrics.lineSpacing() + margins);
    };
    fit();
    // This listens to the layout of the current document, so the editor has to keep that document.
    // setPlainText does; setDocument would leave fit tied to the old one.
    connect(instructions_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            fit);
    connect(instructions_, &QPlainTextEdit::textChanged, this, [this] {
        if (instructions_->toPlainText() != settings_.instructions())
            settings_.setInstructions(instructions_->toPlainText());
    });
    connect(windowContext_, &QCheckBox::clicked, this, [this](bool on) { settings_.setUsesWindowContext(on); });
    connect(screenText_, &QCheckBox::clicked, this, [this](bool on) { settings_.setUsesScreenText(on); });
    connect(profile_, &QCheckBox::clicked, this, [this](bool on) { settings_.setUsesProfile(on); });
    return section;
}

QWidget* AutocompleteSettingsTab::buildAppsSection() {
    auto* section = new QWidget(body_);
    QVBoxLayout* column = settingsStack(section, 6);
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("Turned off in"), 11, ColorToken::Text, section, QFont::Medium));
    header->addStretch(1);
    addApp_ = new QToolButton(section);
    addApp_->setObjectName(QStringLiteral("addApp"));
    addApp_->setText(QStringLiteral("Add app"));
    addApp_->setFont(TaviTheme::font(11));
    addApp_->setAutoRaise(true);
    addApp_->setPopupMode(QToolButton::InstantPopup);
    addAppMenu_ = new QMenu(addApp_);
    addAppMenu_->setObjectName(QStringLiteral("addAppMenu"));
    addApp_->setMenu(addAppMenu_);
    header->addWidget(addApp_);
    column->addLayout(header);
    // Running apps change while the tab is open: the menu is filled as it opens.
    connect(addAppMenu_, &QMenu::aboutToShow, this, &AutocompleteSettingsTab::fillAddAppMenu);

    // syncApps empties this container's layout completely, so nothing but app rows may be put into
    // it.
    appRows_ = new QWidget(section);
    appRows_->setObjectName(QStringLiteral("disabledApps"));
    appRowsColumn_ = settingsStack(appRows_, 4);
    column->addWidget(appRows_);
    column->addWidget(settingsCaption(
        QStringLiteral("Always off in terminals, code editors, password managers and remote desktops."), section));
    // No switch for Chrome-based browsers here: on this desktop a browser shows
    // its pages' fields only when it was started with its own accessibility flag
    // and the session's switch on, and autocomplete runs only with that switch
    // on already, so nothing the app could switch would change a browser.
    return section;
}

void AutocompleteSettingsTab::fillAddAppMenu() {
    // Without this, entries from the last opening would stay and appear twice. The menu owns the
    // actions it created, so clear deletes them with their connections.
    addAppMenu_->clear();
    for (const auto& [appID, name] : settings_.switchableApps()) {
        QAction* item = addAppMenu_->addAction(plainButtonText(name));
        item->setData(appID);
        // appID and name are captured by value, since the action is triggered after the loop's
        // references are gone.
        connect(item, &QAction::triggered, this, [this, appID, name] { settings_.disableApp(appID, name); });
    }
}

// Reads the settings and redraws, without writing to them. It can be reached from inside a click
// handler, when a setter leads to changed, so signals are blocked around the setters to keep a
// redraw from passing as user input.
void AutocompleteSettingsTab::sync() {
    const auto check = [](QCheckBox* box, bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    check(enabled_, settings_.enabled());
    body_->setVisible(settings_.enabled());
    competing_->setVisible(settings_.competingAutocompleteRunning());
    syncStatus();
    syncModel();
    selectRow(wordsShown_, wordsShown_->findData(settings_.wordsShown()));
    selectRow(wordsPerTab_, P::wordsPerTabIndex(settings_.wordsPerTab()));
    check(acceptAll_, settings_.acceptAllKeyEnabled());
    check(windowContext_, settings_.usesWindowContext());
    check(screenText_, settings_.usesScreenText());
    check(profile_, settings_.usesProfile());
    // setPlainText resets the cursor and the undo history. Skipping it when the text is already
    // the same lets the user go on typing after an edit was saved.
    if (instructions_->toPlainText() != settings_.instructions()) {
        // Blocks the editor's own signals, so the text is not sent back to the settings. The
        // document's layout still reports its size, and fit adjusts the height.
        const QSignalBlocker blocker(instructions_);
        instructions_->setPlainText(settings_.instructions());
    }
    syncApps();
}

// Takes text, color, symbol, spinner and button from one P::StatusLine, so the parts cannot show
// two different states at once.
void AutocompleteSettingsTab::syncStatus() {
    const P::StatusLine line = P::statusLine(settings_.status());
    status_->setVisible(line.visible);
    statusText_->setText(line.text);
    setColor(statusText_, line.color);
    statusText_->setFont(TaviTheme::font(line.color == ColorToken::Green ? 11 : 10));
    statusSymbol_->setVisible(!line.symbol.isEmpty());
    if (!line.symbol.isEmpty())
        statusSymbol_->setPixmap(PopoverIcons::icon(line.symbol, line.color, 12).pixmap(12, 12));
    statusSpinner_->setVisible(line.spinner);
    statusAction_->setVisible(!line.action.isEmpty());
    statusAction_->setText(line.action);
}

void AutocompleteSettingsTab::syncModel() {
    const QList<AutocompleteModel>& models = options_.catalogs.autocomplete;
    const QString id = settings_.modelID();
    // An id that names no model selects nothing; the first model stands in below.
    selectRow(model_, P::pickerIndex(models, id));
    const AutocompleteModel chosen = P::chosen(models, id);
    summary_->setText(chosen.summary);
    memoryWarning_->setVisible(P::lacksMemory(options_.installedMemory(), chosen.advisedMemoryGB));
    controls_->setModel(chosen);
}

void AutocompleteSettingsTab::syncApps() {
    // takeAt removes the first item and the others move up, so index 0 stays right until an empty
    // layout returns null. It also hands over ownership of the item, hence the delete below.
    while (QLayoutItem* item = appRowsColumn_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // deleteLater waits for the event loop; until then the old row would still be painted
            // among the new ones.
            row->hide();
            row->deleteLater();  // its button may be the one being clicked
        }
        delete item;
    }
    const auto rows = P::disabledRows(settings_.disabledApps());
    appRows_->setVisible(!rows.isEmpty());
    for (const auto& [appID, name] : rows) {
        auto* row = new QWidget(appRows_);
        row->setObjectName(QStringLiteral("app:") + appID);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(plainLabel(name, 11, ColorToken::Text, row));
        line->addStretch(1);
        const QString label = QStringLiteral("Turn autocomplete back on in ") + name;
        QAbstractButton* remove = iconButton(QStringLiteral("xmark"), ColorToken::Muted, label, true, row);
        remove->setObjectName(QStringLiteral("enableApp"));
        line->addWidget(remove);
        const QString id = appID;
        connect(remove, &QAbstractButton::clicked, this, [this, id] { settings_.enableApp(id); });
        appRowsColumn_->addWidget(row);
    }
}

// Affects tabs built afterwards, because buildAutocompleteSettingsTab copies the options out of
// the hook. The value stays in place until it is set again.
void AutocompleteSettingsTab::setForTesting(std::optional<Testing> value) { testing() = std::move(value); }

// The settings object and the store created here are children of page, so Qt deletes them with it.
// Whether a manager runs is asked once: a tab built without one keeps the stored settings even if
// a manager starts later.
QWidget* buildAutocompleteSettingsTab(app::AppState& state, QWidget* page) {
    AutocompleteSettingsTab::Options options;
    if (testing()) options = testing()->options;
    AutocompleteSettingsModel* settings = nullptr;
    if (AutocompleteManager* manager = state.autocomplete()) {
        // The running autocomplete: its status, its model files, and every change acted on at once.
        settings = new AutocompleteManagerSettings(*manager, page);
    } else {
        // No autocomplete runs: the tab keeps its own view of the model files and of the stored settings.
        auto* store = new AutocompleteModelStore(AutocompleteModelStore::Options{}, page);
        // These functions look up the present state at each call instead of keeping a value from
        // now. signedIn holds a reference to state, which must live as long as the settings
        // object.
        StoredAutocompleteSettings::Services services;
        services.hasX11 = [] { return QGuiApplication::platformName() == QLatin1String("xcb"); };
        services.signedIn = [&state] { return state.isSignedIn(); };
        services.accessibilityOn = [] { return platform::CapturePermissions::accessibilityEnabled(); };
        services.turnOnAccessibility = [] { return platform::CapturePermissions::enableAccessibility(); };
        if (testing()) services.runningApps = testing()->runningApps;
        // The connection below is queued, so changed is emitted from the event loop, after the
        // code that emitted userChanged has moved on, and not in the middle of the sign-in.
        settings = new StoredAutocompleteSettings(*store, std::move(services), page);
        // Signing in or out changes what the status line says.
        if (AuthManager* auth = state.auth())
            QObject::connect(auth, &AuthManager::userChanged, settings, &AutocompleteSettingsModel::changed,
                             Qt::QueuedConnection);
    }
    auto* tab = new AutocompleteSettingsTab(*settings, std::move(options), page);
    // The cast is unchecked: page must already have a QVBoxLayout.
    static_cast<QVBoxLayout*>(page->layout())->addWidget(tab);
    return tab;
}

}  // namespace tz::popover
