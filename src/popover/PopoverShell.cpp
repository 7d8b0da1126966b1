#include "popover/PopoverShell.h"

#include "app/AppState.h"
#include "app/SettingsWindowController.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/settings/SettingsTabs.h"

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
        switch (static_cast<SettingsSection>(i)) {
        case SettingsSection::General: buildGeneralSettingsTab(state_, page); break;
        case SettingsSection::Transcription: buildTranscriptionSettingsTab(state_, page); break;
        case SettingsSection::Permissions: buildPermissionsSettingsTab(state_, page); break;
        default: break;
        }
        column->addStretch(1);
        tabs->addTab(page, names[i]);
    }
    tabs->setCurrentIndex(static_cast<int>(tab));
    return tabs;
}

}  // namespace tz::popover
