#include "popover/settings/SettingsPage.h"

#include "app/AppState.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/PopoverIcons.h"
#include "popover/settings/SettingsTabs.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tz::popover {

namespace Theme = TaviTheme;
using app::SettingsSection;

SettingsPage::SettingsPage(app::AppState& state, SettingsSection tab, QWidget* parent)
    : QWidget(parent), state_(state), tabs_(new QTabWidget(this)) {
    setObjectName(QStringLiteral("settingsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kTopPadding, 0, 0);
    layout->addWidget(tabs_);

    tabs_->setDocumentMode(true);
    tabs_->setIconSize(QSize(14, 14));
    QTabBar* bar = tabs_->tabBar();
    bar->setFont(Theme::font(11));
    bar->setElideMode(Qt::ElideRight);
    bar->setUsesScrollButtons(false);
    bar->setExpanding(true);
    // Every section keeps its index; one without a tab is there but never shown.
    for (SettingsSection section : app::kAllSettingsSections) {
        tabs_->addTab(buildTab(section), app::rawValue(section));
        tabs_->setTabVisible(tabs_->count() - 1, app::hasTab(section));
    }
    setSection(tab);
    recolor();
    Theme::onAppearanceChange(this, [this] { recolor(); });

    connect(&state_, &app::AppState::showLocalModelDownloadPromptChanged, this, &SettingsPage::followDownloadPrompt);
    // Raised before the page existed: shown once the page is.
    QMetaObject::invokeMethod(this, &SettingsPage::followDownloadPrompt, Qt::QueuedConnection);
}

SettingsSection SettingsPage::section() const {
    return app::kAllSettingsSections[static_cast<std::size_t>(tabs_->currentIndex())];
}

void SettingsPage::setSection(SettingsSection section) {
    // A section without a tab can never be the visible one.
    tabs_->setCurrentIndex(static_cast<int>(app::hasTab(section) ? section : SettingsSection::General));
}

QWidget* SettingsPage::buildTab(SettingsSection section) {
    // The tab's frame: a vertical scroll view holding the content, leading,
    // 14 px between items, 20 px around, as wide as the page.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(app::rawValue(section));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The window's background shows through.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kTabPadding, kTabPadding, kTabPadding, kTabPadding);
    column->setSpacing(kItemSpacing);
    switch (section) {
    case SettingsSection::General: buildGeneralSettingsTab(state_, content); break;
    case SettingsSection::Meetings: buildMeetingsSettingsTab(state_, content); break;
    case SettingsSection::Transcription: buildTranscriptionSettingsTab(state_, content); break;
    case SettingsSection::Assistant: buildAssistantSettingsTab(state_, content); break;
    case SettingsSection::Autocomplete: buildAutocompleteSettingsTab(state_, content); break;
    case SettingsSection::Permissions: buildPermissionsSettingsTab(state_, content); break;
    }
    column->addStretch(1);
    scroll->setWidget(content);
    // setWidget() makes the content paint the plain window colour: the themed background shows through instead.
    content->setAutoFillBackground(false);
    return scroll;
}

void SettingsPage::followDownloadPrompt() {
    if (!state_.showLocalModelDownloadPrompt()) {
        if (prompt_) prompt_->close();
        return;
    }
    if (prompt_) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QString::fromUtf8(kPromptTitle));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromUtf8(kPromptTitle));
    box->setInformativeText(QString::fromUtf8(kPromptMessage));
    QPushButton* download = box->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
    QPushButton* notNow = box->addButton(QStringLiteral("Not now"), QMessageBox::RejectRole);
    download->setObjectName(QStringLiteral("download"));
    notNow->setObjectName(QStringLiteral("notNow"));
    box->setDefaultButton(download);
    box->setEscapeButton(notNow);
    // The alert is a window of its own: it takes the page's look, and room for its message.
    taviAppearance(box);
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setMinimumWidth(340);
    // Closed by either button (or the window's close): the state lets the offer go.
    QPointer<QPushButton> downloadButton(download);
    connect(box, &QMessageBox::finished, this, [this, box, downloadButton] {
        const bool accepted = downloadButton && box->clickedButton() == downloadButton;
        state_.setShowLocalModelDownloadPrompt(false);
        if (accepted) state_.transcriptionJobs().downloadLocalModel();
    });
    prompt_ = box;
    box->open();
}

// A style sheet fixes its colours when it is set: the tab bar's sheet names
// them and is set again for each appearance.
void SettingsPage::recolor() {
    const bool dark = Theme::isDark();
    tabs_->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab { padding: 6px 6px; color: %1; background: transparent; border: none;"
                       " border-bottom: 2px solid transparent; }"
                       "QTabBar::tab:hover { color: %2; }"
                       "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %3; }")
            .arg(Theme::secondary().resolve(dark).name(), Theme::text().resolve(dark).name(),
                 Theme::accent().resolve(dark).name()));
    for (int i = 0; i < tabs_->count(); ++i)
        tabs_->setTabIcon(i, PopoverIcons::icon(app::symbol(app::kAllSettingsSections[static_cast<std::size_t>(i)]),
                                                ColorToken::Secondary, 14));
    // A switched-off control shows it in either appearance: its text takes the muted colour.
    QPalette palette = this->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, Theme::muted().resolve(dark));
    setPalette(palette);
}

}  // namespace tz::popover
