#include "popover/PopoverShell.h"

#include "app/AppState.h"
#include "app/PermissionsSettingsView.h"
#include "app/SettingsWindowController.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tz::popover {

namespace Theme = TaviTheme;
using app::SettingsSection;

PopoverShell::PopoverShell(app::AppState& state, bool settingsOnly, SettingsSection tab, QWidget* parent)
    : QWidget(parent), state_(state) {
    taviAppearance(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(settingsOnly ? buildSettingsPage(tab) : buildTrayPage());
}

QWidget* PopoverShell::buildTrayPage() {
    auto* page = new QWidget(this);
    page->setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new TaviAvatar(28, page));
    auto* title = new QLabel(QStringLiteral("Tavi Zorvik"), page);
    title->setTextFormat(Qt::PlainText);
    title->setFont(Theme::font(17, QFont::Medium));
    header->addWidget(title);
    header->addStretch(1);
    auto* gear = new QPushButton(QIcon::fromTheme(QStringLiteral("preferences-system")), QString(), page);
    if (gear->icon().isNull()) gear->setText(QStringLiteral("⚙"));
    gear->setToolTip(QStringLiteral("Settings"));
    gear->setAccessibleName(QStringLiteral("Settings"));
    connect(gear, &QPushButton::clicked, this, [] { app::SettingsWindowController::shared().show(); });
    header->addWidget(gear);
    column->addLayout(header);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* quit = new QPushButton(QStringLiteral("Quit"), page);
    connect(quit, &QPushButton::clicked, this, [this] {
        if (onQuit) onQuit();
    });
    footer->addWidget(quit);
    column->addLayout(footer);
    return page;
}

QWidget* PopoverShell::buildSettingsPage(SettingsSection tab) {
    auto* tabs = new QTabWidget(this);
    tabs->setDocumentMode(true);
    tabs->tabBar()->setFont(Theme::font(11));
    tabs->tabBar()->setElideMode(Qt::ElideRight);
    tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 5px 7px; }"));
    tabs->tabBar()->setUsesScrollButtons(false);
    tabs->tabBar()->setExpanding(true);
    const QStringList names{QStringLiteral("General"),       QStringLiteral("Meetings"),
                            QStringLiteral("Transcription"), QStringLiteral("Assistant"),
                            QStringLiteral("Autocomplete"),  QStringLiteral("Permissions")};
    for (int i = 0; i < names.size(); ++i) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(18, 18, 18, 18);
        const auto section = static_cast<SettingsSection>(i);
        if (section == SettingsSection::General) {
            auto* startAtLogin = new QCheckBox(QStringLiteral("Start at login"), page);
            auto sync = [this, startAtLogin] {
                const QSignalBlocker blocker(startAtLogin);
                startAtLogin->setChecked(state_.launchAtLoginStatus() == platform::LoginItem::Status::Enabled);
            };
            sync();
            connect(&state_, &app::AppState::launchAtLoginStatusChanged, startAtLogin, sync);
            connect(startAtLogin, &QCheckBox::toggled, this, [this](bool on) { state_.setLaunchAtLogin(on); });
            column->addWidget(startAtLogin);
        } else if (section == SettingsSection::Permissions) {
            auto* card = new TaviCard(false, 12, page);
            auto* inCard = new QVBoxLayout(card);
            inCard->setContentsMargins(0, 0, 0, 0);
            inCard->addWidget(new app::PermissionsSettingsView(state_.verifiedMeetingAudioAccess(), {}, {}, card));
            column->addWidget(card);
        }
        column->addStretch(1);
        tabs->addTab(page, names[i]);
    }
    tabs->setCurrentIndex(static_cast<int>(tab));
    return tabs;
}

}  // namespace tz::popover
