#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/UserDefaults.h"

#include <functional>

#include <qcoro/qcorotask.h>

class QSocketNotifier;

namespace tz::app {

class AppState;

// The app's lifecycle around the central state: URLs opened by the desktop,
// the first-launch notice, the first-run login item, and quitting. Every quit
// request (the tray's Quit, SIGTERM/SIGINT/SIGHUP, the session ending) is
// deferred until the state's clean-up has run; only the first starts it.
class CorvalisApp final : public QObject {
    Q_OBJECT
public:
    // `clock` times the first-launch notice.
    explicit CorvalisApp(AppState& state, QObject* parent = nullptr, Clock& clock = Clock::system());
    ~CorvalisApp() override;

    // Installs the quit signals and runs the launch steps (first-run login
    // item, first-launch notice).
    void start();

    // A quit request; the process ends once, after the first request's clean-up.
    void requestQuit();
    bool terminationInProgress() const { return terminationInProgress_; }

    // A URL opened for the app (a sign-in callback forwarded by a later launch
    // or opened over the session bus). A "corvalis://auth" link of at most
    // kMaxURLBytes is handed to onOpenURL after this returns; anything else is
    // logged, without its content, and ignored.
    void handleURL(const QString& text);
    static constexpr int kMaxURLBytes = 16 * 1024;
    std::function<void(const QUrl&)> onOpenURL;
    // Ends the event loop once the quit clean-up ran; QCoreApplication::exit(0) when unset.
    std::function<void()> endProcess;

    // Whether the app lives in a tray icon (else in its stand-in window); absent: in the tray.
    std::function<bool()> hasTrayHost;

    // The notice's texts, for the surface the user has.
    static QString firstLaunchTitle();
    static QString firstLaunchMessage(bool trayHost);
    // The notice, shown once, when the settings file could not be read at start.
    static QString settingsUnreadableTitle();
    static QString settingsUnreadableMessage(const UserDefaults::Unreadable& unreadable, const QString& file);

    // One type face for everything the app draws, its own windows and what the
    // toolkit draws for it (message boxes, the tray menu, tool tips).
    static void applyThemeFont();

    // Before the toolkit starts: the sentence to print when the app cannot open
    // its X11 display (a text console, SSH without X forwarding), which would
    // otherwise abort the process; empty when the display opens or another
    // platform than X11 was asked for.
    static QString missingDisplaySentence();

    // From the start of the process: a quit signal (SIGTERM, SIGINT, SIGHUP) is
    // kept until the app's lifecycle is running, which then quits cleanly,
    // instead of ending the process while it is still being set up.
    static bool catchQuitSignals();

signals:
    // The clean-up is done and the event loop is told to end.
    void quitting();

private:
    void showFirstLaunchNoticeIfNeeded();
    // A modal notice 0.8 s from now.
    void showNotice(const QString& title, const QString& message);
    void installSignalHandlers();
    QCoro::Task<void> runQuit(std::stop_token stop);

    AppState& state_;
    Clock& clock_;
    TimerHandle noticeTimer_;
    bool terminationInProgress_ = false;
    QSocketNotifier* signalNotifier_ = nullptr;
    // The quit clean-up runs as this object's detached work.
    OwnedTasks tasks_{"lifecycle"};
};

}  // namespace tz::app
