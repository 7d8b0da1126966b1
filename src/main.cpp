#include "app/AppState.h"
#include "app/CorvalisApp.h"
#include "app/SettingsWindowController.h"
#include "app/SingleInstance.h"
#include "app/TrayItem.h"
#include "popover/PopoverShell.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Hotkeys, screen images and typed keys need X11: on Wayland the app runs through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavi Zorvik"));
    QApplication::setDesktopFileName(QStringLiteral("tavi-zorvik"));
    QApplication::setQuitOnLastWindowClosed(false);

    // One app per user: a later launch hands its URL (a sign-in callback) over and ends.
    tz::app::SingleInstance instance;
    if (!instance.claim()) return instance.forward(app.arguments().mid(1)) ? 0 : 1;

    auto& state = tz::app::AppState::shared();
    tz::app::CorvalisApp lifecycle(state);
    instance.onMessage = [&](const QString& url) { lifecycle.handleURL(url); };
    lifecycle.onOpenURL = [&](const QUrl& url) { state.auth()->handleCallbackURL(url); };
    tz::app::SettingsWindowController::shared().setContentFactory(
        [&](tz::app::SettingsSection tab) { return new tz::popover::PopoverShell(state, true, tab); });

    tz::app::TrayItem tray(state);
    auto* content = new tz::popover::PopoverShell(state, false);
    content->onQuit = tray.onQuit = [&] { lifecycle.requestQuit(); };
    tray.setContent(content);
    tray.show();

    lifecycle.start();
    for (const QString& url : app.arguments().mid(1)) lifecycle.handleURL(url);
    return app.exec();
}
