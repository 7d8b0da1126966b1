/*
 * Fills the General page from top to bottom with the downloaded models, a divider, the notes
 * folder and the login switch. The folder and login blocks each have a `sync` closure that copies
 * the app state into the widgets; it runs once while building, on the state's change signal and
 * after the user's own action. These closures hold the app state by reference, so it has to
 * outlive the page. The connections made here use the block as their context and end with it.
 */
#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"
#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "core/Settings.h"
#include "core/TaviTheme.h"
#include "popover/PopoverWidgets.h"
#include "popover/settings/DownloadedModelsView.h"
#include "popover/settings/NotesFolderLabel.h"
#include "popover/settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tz::popover {

namespace {

// A plain QFrame line is drawn in the palette's WindowText colour, which is why the border colour
// is set there.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    auto color = [line] {
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, TaviTheme::border().current());
        line->setPalette(palette);
    };
    color();
    // The palette holds a fixed colour and not a link to the theme, so it has to be set again at
    // each change of appearance.
    TaviTheme::onAppearanceChange(line, color);
    return line;
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(TaviTheme::font(11));
    return button;
}

// The notes folder: where it is, another one, back to the default.
QWidget* notesFolderBlock(app::AppState& state, QWidget* page) {
    auto* block = new QWidget(page);
    block->setObjectName(QStringLiteral("notesFolder"));
    QVBoxLayout* column = settingsStack(block, 5);
    column->addWidget(plainLabel(QStringLiteral("Notes & screenshots folder"), 11, ColorToken::Text, block));
    // Shows the path shortened and on at most two lines; its tool tip has the full path.
    auto* path = new NotesFolderLabel(block);
    path->setObjectName(QStringLiteral("notesFolderPath"));
    path->setFont(TaviTheme::font(10));
    setColor(path, ColorToken::Secondary);
    column->addWidget(path);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* choose = smallButton(QStringLiteral("Choose\u2026"), block);
    choose->setObjectName(QStringLiteral("chooseNotesFolder"));
    auto* reset = smallButton(QStringLiteral("Use Default"), block);
    reset->setObjectName(QStringLiteral("useDefaultNotesFolder"));
    buttons->addWidget(choose);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addWidget(settingsCaption(QStringLiteral("New Markdown notes and meeting screenshots are saved together "
                                                     "here. The default is Documents/Tavi Zorvik Meetings."),
                                      block));

    // The widgets are captured as plain pointers. They are children of `block`, the context of the
    // connections below, so they exist whenever this runs through one. "Use Default" is off while
    // the default folder is already in use.
    auto sync = [&state, path, reset] {
        path->setPath(state.outputDirectory());
        reset->setEnabled(!Settings::usesDefaultOutputDirectory());
    };
    sync();
    // Also brings in a change of folder made outside this block.
    QObject::connect(&state, &app::AppState::outputDirectoryChanged, block, sync);
    // The window is looked up at the click and not while building, when the page may not be in its
    // final window yet.
    QObject::connect(choose, &QPushButton::clicked, block, [&state, sync, choose] {
        state.chooseNotesFolder(choose->window());
        sync();  // a folder that could not be kept changes nothing
    });
    // Syncs directly as well, so the path and the button are right even if the reset sends no
    // signal.
    QObject::connect(reset, &QPushButton::clicked, block, [&state, sync] {
        state.resetNotesFolder();
        sync();
    });
    return block;
}

// The login block: the switch, what it does (or why it cannot be used) and why a change failed.
QWidget* loginBlock(app::AppState& state, QWidget* page) {
    auto* block = new QWidget(page);
    QVBoxLayout* login = settingsStack(block, 4);
    QCheckBox* startAtLogin = settingsCheckBox(QStringLiteral("Start at login"), "startAtLogin", block);
    auto* about = settingsCaption(QString(), block);
    about->setObjectName(QStringLiteral("startAtLoginCaption"));
    // Stays hidden while there is no error, so it leaves no gap in the block.
    auto* failure = settingsCaption(QString(), block, ColorToken::Error);
    failure->setObjectName(QStringLiteral("startAtLoginError"));
    login->addWidget(startAtLogin);
    login->addWidget(about);
    login->addWidget(failure);

    // The switch shows the status the desktop reports, never the click that may have failed.
    auto sync = [&state, startAtLogin, about, failure] {
        // Without an installed app the switch is disabled and the caption says how to install it,
        // in place of what the switch does.
        const bool installed = state.isInstalledInApplications();
        startAtLogin->setEnabled(installed);
        about->setText(installed ? QStringLiteral("Open Tavi Zorvik automatically when you log in.")
                                 : QStringLiteral("Install Tavi Zorvik to enable this: scripts/run installs it "
                                                  "for you, or install its package."));
        failure->setText(state.launchAtLoginError());
        failure->setVisible(!state.launchAtLoginError().isEmpty());
    };
    // Any status other than Enabled shows as unchecked. `sync` leaves the check mark alone and
    // handles just the captions and whether the switch can be used.
    bindCheckBox(
        startAtLogin, &state, &app::AppState::launchAtLoginStatusChanged,
        [&state] { return state.launchAtLoginStatus() == platform::LoginItem::Status::Enabled; },
        [&state, sync](bool on) {
            state.setLaunchAtLogin(on);
            sync();  // also when nothing was published
        });
    sync();
    // A status change can come with a new error text, so the captions follow the same signal as
    // the check mark.
    QObject::connect(&state, &app::AppState::launchAtLoginStatusChanged, block, sync);
    return block;
}

}  // namespace

// The page must arrive with a QVBoxLayout already set, as the blocks are appended to that layout.
// The same page is returned.
QWidget* buildGeneralSettingsTab(app::AppState& state, QWidget* page) {
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());
    // The local model files are listed through the autocomplete manager's store,
    // the one every download of the app goes through. Without autocomplete, a
    // store of the page's own: it (and its hashing thread) ends with the page.
    AutocompleteModelStore* store = state.autocomplete() ? &state.autocomplete()->models()
                                                         : new AutocompleteModelStore(AutocompleteModelStore::Options{}, page);
    // The store is never null here, so the autocomplete and writing models are listed even when
    // autocomplete is absent. The view does not own the store.
    column->addWidget(new DownloadedModelsView(store, state.transcriptionJobs(), page));
    column->addWidget(divider(page));
    column->addWidget(notesFolderBlock(state, page));
    column->addWidget(loginBlock(state, page));
    return page;
}

}  // namespace tz::popover
