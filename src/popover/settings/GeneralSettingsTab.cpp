#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace tz::popover {

QWidget* buildGeneralSettingsTab(app::AppState& state, QWidget* page) {
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());
    auto* startAtLogin = new QCheckBox(QStringLiteral("Start at login"), page);
    auto sync = [&state, startAtLogin] {
        const QSignalBlocker blocker(startAtLogin);
        startAtLogin->setChecked(state.launchAtLoginStatus() == platform::LoginItem::Status::Enabled);
    };
    sync();
    QObject::connect(&state, &app::AppState::launchAtLoginStatusChanged, startAtLogin, sync);
    QObject::connect(startAtLogin, &QCheckBox::toggled, page, [&state](bool on) { state.setLaunchAtLogin(on); });
    column->addWidget(startAtLogin);
    return page;
}

}  // namespace tz::popover
