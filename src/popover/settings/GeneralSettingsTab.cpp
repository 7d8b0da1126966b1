#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"
#include "core/TaviTheme.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tz::popover {

namespace {
QLabel* caption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TaviTheme::font(10));
    return label;
}

void setTextColor(QLabel* label, const DynamicColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.current());
    label->setPalette(palette);
}
}  // namespace

QWidget* buildGeneralSettingsTab(app::AppState& state, QWidget* page) {
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());

    // The login block: the switch, what it does (or why it cannot be used) and why a change failed.
    auto* login = new QVBoxLayout;
    login->setSpacing(4);
    auto* startAtLogin = new QCheckBox(QStringLiteral("Start at login"), page);
    startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
    auto* about = caption(page);
    about->setObjectName(QStringLiteral("startAtLoginCaption"));
    auto* failure = caption(page);
    failure->setObjectName(QStringLiteral("startAtLoginError"));
    login->addWidget(startAtLogin);
    login->addWidget(about);
    login->addWidget(failure);
    column->addLayout(login);

    // The switch shows the status the desktop reports, never the click that may have failed.
    auto sync = [&state, startAtLogin, about, failure] {
        const QSignalBlocker blocker(startAtLogin);
        const bool installed = state.isInstalledInApplications();
        startAtLogin->setChecked(state.launchAtLoginStatus() == platform::LoginItem::Status::Enabled);
        startAtLogin->setEnabled(installed);
        about->setText(installed ? QStringLiteral("Open Tavi Zorvik automatically when you log in.")
                                 : QStringLiteral("Install Tavi Zorvik to enable this: scripts/run installs it "
                                                  "for you, or install its package."));
        failure->setText(state.launchAtLoginError());
        failure->setVisible(!state.launchAtLoginError().isEmpty());
        setTextColor(about, TaviTheme::secondary());
        setTextColor(failure, TaviTheme::error());
    };
    sync();
    QObject::connect(&state, &app::AppState::launchAtLoginStatusChanged, startAtLogin, sync);
    TaviTheme::onAppearanceChange(startAtLogin, sync);
    QObject::connect(startAtLogin, &QCheckBox::toggled, page, [&state, sync](bool on) {
        state.setLaunchAtLogin(on);
        sync();  // also when nothing was published
    });
    return page;
}

}  // namespace tz::popover
