#include "account/AuthManager.h"
#include "app/AppState.h"
#include "app/ApplicationBusService.h"
#include "app/CorvalisApp.h"
#include "app/SettingsWindowController.h"
#include "app/SingleInstance.h"
#include "app/TrayItem.h"
#include "coach/capture/CaptureAskManager.h"
#include "coach/capture/CaptureAskServices.h"
#include "core/InstallLocation.h"
#include "core/MemoryFootprint.h"
#include "core/Settings.h"
#include "platform/Platform.h"
#include "popover/PopoverShell.h"

#include <QApplication>

int main(int argc, char** argv) {
    // A sign-in callback link carries account tokens: take it out of the
    // argument memory that other local users can read before anything else runs.
    const QStringList links = tz::app::SingleInstance::takeArguments(argc, argv);
    // Hotkeys, screen images and typed keys need X11: on Wayland the app runs through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavi Zorvik"));
    QApplication::setDesktopFileName(QString::fromLatin1(tz::app::ApplicationBusService::kAppId));
    QApplication::setQuitOnLastWindowClosed(false);

    // One app per user: a later launch hands its links over the user-only socket and ends.
    tz::app::SingleInstance instance;
    if (!instance.claim()) return instance.forward(links) ? 0 : 1;

    // The desktop's services, owned here for the life of the process; each is
    // made on its first use (the sound server's thread only when audio is needed).
    const auto platform = tz::platform::Platform::createLinux();
    tz::MemoryFootprint::setSource(platform.memory);
    // The account's tokens live in the bundle's keyring; its pages open through the desktop's gate.
    tz::AuthManager::Options account;
    account.secrets = platform.secrets;
    account.openUrl = [desktop = platform.desktop](const QUrl& url) { desktop->openUrl(url); };
    tz::AuthManager::configureShared(std::move(account));
    tz::app::AppState::Services services{platform.hotkeys, platform.loginItem, &tz::AuthManager::shared(),
                                         [] { return tz::InstallLocation::isInstalledInApplications(); }};
    services.recording.audio = platform.audio;
    services.recording.screen = platform.screen;
    services.microphoneUse = platform.microphoneUse;
    services.systemEvents = platform.systemEvents;
    services.desktop = platform.desktop;
    auto& state = tz::app::AppState::createShared(std::move(services));
    // Capture-and-ask owns the one conversation, composer and Ask panel.
    tz::CaptureAskManager captureAsk(tz::captureAskServices(platform, [&state] { return state.serverURLString(); }));
    state.captureAskHotkey().onHotkey = [&captureAsk] { captureAsk.trigger(std::nullopt); };
    state.onStopCaptureAsk = [&captureAsk] {
        captureAsk.composer().abortRecording();
        captureAsk.dismissCaptureUI();
    };
    // A capture-and-ask shortcut that could not be registered is reported on its status line.
    const auto noteRefusedShortcut = [&state, &captureAsk] {
        if (state.captureAskHotkeyEnabled() && state.activeCaptureAskHotkeyLabel().isNull())
            captureAsk.setStatusNote(QStringLiteral("The ") + tz::Settings::captureAskHotkeyLabel() +
                                     QStringLiteral(" shortcut is taken by another app."));
    };
    noteRefusedShortcut();
    QObject::connect(&state, &tz::app::AppState::captureAskHotkeyEnabledChanged, &captureAsk, noteRefusedShortcut,
                     Qt::QueuedConnection);
    tz::app::CorvalisApp lifecycle(state, nullptr, *platform.clock);
    instance.onMessage = [&](const QString& url) { lifecycle.handleURL(url); };
    lifecycle.onOpenURL = [&](const QUrl& url) { state.auth()->handleCallbackURL(url); };
    tz::app::SettingsWindowController::shared().setContentFactory(
        [&](tz::app::SettingsSection tab) { return new tz::popover::PopoverShell(state, true, tab); });

    tz::app::TrayItem tray(state);
    auto* content = new tz::popover::PopoverShell(state, false);
    content->onQuit = tray.onQuit = [&] { lifecycle.requestQuit(); };
    tray.setContent(content);
    tray.show();

    // Links opened through the desktop entry's D-Bus activation arrive here.
    tz::app::ApplicationBusService bus;
    bus.onOpen = [&](const QString& url) { lifecycle.handleURL(url); };
    bus.onActivate = [&] { tray.openWindow(); };
    bus.registerOnSessionBus();

    lifecycle.start();
    for (const QString& url : links) lifecycle.handleURL(url);
    return app.exec();
}
