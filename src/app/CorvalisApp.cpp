/*
 * Carries the app from launch to exit around the central state and filters the links opened for
 * it. A quit signal goes from a handler that only writes a byte, through a socket pair, to a
 * notifier on the event loop, where it joins the other quit requests in requestQuit. The first
 * request starts runQuit, which waits for the state's clean-up, emits quitting and ends the event
 * loop. catchQuitSignals may run well before start, because the pair holds the byte until the
 * notifier can read it.
 */
#include "app/CorvalisApp.h"

#include "app/AppState.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "core/UserDefaults.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolTip>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

TZ_LOGGING_CATEGORY(lcLifecycle, "lifecycle")

namespace tz::app {

namespace {
// Global because a signal handler receives no object to work on. The handler writes to end 0 and
// the notifier reads end 1; -1 means the pair has not been made yet.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] auto written = ::write(signalPipe[0], &byte, 1);
}
}  // namespace

CorvalisApp::CorvalisApp(AppState& state, QObject* parent, Clock& clock)
    : QObject(parent), state_(state), clock_(clock) {
    // The platform's own end of the process runs the final step again; it is safe to repeat.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { state_.finishTerminationCleanup(); });
    // The session ending asks to quit like any other request.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { requestQuit(); });
}

CorvalisApp::~CorvalisApp() {
    // Comes first, while the members that runQuit uses still exist.
    tasks_.shutdown();
    // Once the notifier is gone nobody reads the pair, and a signal would have no effect. The
    // default action lets it end the process again.
    if (signalNotifier_) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, SIG_DFL);
    }
}

void CorvalisApp::start() {
    // Done before the launch steps, so a quit signal during them is already being watched.
    installSignalHandlers();
    const auto unreadable = UserDefaults::shared().unreadableAtStart();
    // Settings that could not be read belong to someone who launched before:
    // no first-run login item and no welcome, but word of what happened.
    if (unreadable && !Settings::hasShownFirstLaunchNotice())
        UserDefaults::shared().setBool(QString::fromLatin1(SettingsKey::hasShownFirstLaunchNotice), true);
    // Has to run before showFirstLaunchNoticeIfNeeded, which stores the same flag that the lines
    // above set early to hold back the first-run login item.
    state_.registerStartAtLoginDefaultIfNeeded();
    if (unreadable)
        showNotice(settingsUnreadableTitle(),
                   settingsUnreadableMessage(*unreadable, UserDefaults::shared().filePath()));
    else
        showFirstLaunchNoticeIfNeeded();
}

bool CorvalisApp::catchQuitSignals() {
    // The pair is made once per process, so the call from installSignalHandlers is harmless after
    // an earlier one.
    if (signalPipe[0] >= 0) return true;
    // Non-blocking at both ends: the handler can never hang on a full buffer, and the reading loop
    // ends when the pair is empty. Close-on-exec keeps the pair out of programs the app starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        qCWarning(lcLifecycle, "cannot watch quit signals");
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls that a signal interrupts are resumed instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    return true;
}

void CorvalisApp::installSignalHandlers() {
    // If the pair cannot be made, the signals keep their earlier actions and no notifier is
    // created.
    if (signalNotifier_ || !catchQuitSignals()) return;
    // A signal that came during the set-up is already waiting in the pair: it is read at once.
    signalNotifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Empties the pair, because the notifier fires again as long as bytes remain. With 20
        // bytes waiting, the reads give 16 and 4 and the next one fails, so many signals become
        // one quit request.
        while (::read(signalPipe[1], buffer, sizeof buffer) > 0) {
        }
        qCInfo(lcLifecycle, "quit signal received");
        requestQuit();
    });
}

void CorvalisApp::requestQuit() {
    if (terminationInProgress_) {
        qCInfo(lcLifecycle, "quit requested again while the clean-up runs");
        return;
    }
    // Set before the timer is armed, so two requests in the same turn of the event loop start one
    // clean-up. It is never reset: a quit cannot be taken back.
    terminationInProgress_ = true;
    qCInfo(lcLifecycle, "quit requested");
    // Deferred: the clean-up runs on the event loop, and the quit always completes after it.
    QTimer::singleShot(0, this,
                       [this] { tasks_.start("quit", [this](std::stop_token stop) { return runQuit(stop); }); });
}

QCoro::Task<void> CorvalisApp::runQuit(std::stop_token stop) {
    co_await state_.prepareForTermination();
    // A stop requested while the clean-up ran ends the task here, without emitting quitting or
    // ending the process.
    if (stop.stop_requested()) co_return;
    qCInfo(lcLifecycle, "quit clean-up finished");
    // Emitted before the loop is told to end, so directly connected receivers still run with the
    // app intact.
    emit quitting();
    // exit(), not quit(): quit() asks the open windows first, and the stand-in
    // window or a notice still on screen would refuse and keep the app running.
    if (endProcess)
        endProcess();
    else
        QCoreApplication::exit(0);
}

// The limit counts UTF-8 bytes, not characters: 16384 bytes pass and 16385 are refused before any
// parsing.
void CorvalisApp::handleURL(const QString& text) {
    // The link may carry account tokens: only why it was refused is logged.
    if (text.toUtf8().size() > kMaxURLBytes) {
        qCWarning(lcLifecycle, "an opened link of %lld bytes was ignored: longer than a sign-in link may be",
                  static_cast<long long>(text.toUtf8().size()));
        return;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("corvalis") ||
        url.host() != QLatin1String("auth")) {
        qCWarning(lcLifecycle, "an opened link was ignored: it is not a corvalis sign-in link");
        return;
    }
    QPointer<CorvalisApp> self(this);
    // Handed over on a later turn of the event loop, so the caller returns first. The handler is
    // looked up only then; a link that finds none is dropped, not kept for later.
    QTimer::singleShot(0, this, [self, url] {
        if (!self) return;
        if (self->onOpenURL) {
            qCInfo(lcLifecycle, "an opened URL is handed over");
            self->onOpenURL(url);
        } else
            qCInfo(lcLifecycle, "an opened URL has no handler yet");
    });
}

QString CorvalisApp::firstLaunchTitle() {
    return QStringLiteral("Tavi Zorvik is running");
}

QString CorvalisApp::firstLaunchMessage(bool trayHost) {
    if (trayHost)
        return QStringLiteral(
            "Look for Tavi's icon in your system tray, near the clock. Open it to sign in and get started.\n\n"
            "Don't see Tavi? Your desktop may hide tray icons — on GNOME, turn on an AppIndicator extension, "
            "and Tavi's icon will appear.");
    return QStringLiteral(
        "Your desktop has no system tray, so Tavi opens in its own small window. Sign in there to get "
        "started.\n\n"
        "Closing that window quits Tavi. To keep Tavi in the tray instead, add a tray to your desktop — on "
        "GNOME, turn on an AppIndicator extension — and start Tavi again.");
}

QString CorvalisApp::missingDisplaySentence() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // An unset platform is treated as X11, as is "xcb" with options after a colon. With "wayland",
    // for instance, the display is not tried and the result is empty.
    if (!platform.isEmpty() && platform != "xcb" && !platform.startsWith("xcb:")) return {};
    // A null name makes xcb use DISPLAY. xcb_connect returns a connection object even when it
    // fails, so the error has to be asked for separately and the object released in both cases.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool opened = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    if (opened) return {};
    return qEnvironmentVariableIsEmpty("DISPLAY")
               ? QStringLiteral(
                     "Tavi Zorvik needs an X11 or XWayland session, and this one has no display "
                     "(DISPLAY is not set): start it from a desktop session.")
               : QStringLiteral(
                     "Tavi Zorvik needs an X11 or XWayland session, and the display %1 cannot be "
                     "opened: start it from a desktop session.")
                     .arg(qEnvironmentVariable("DISPLAY"));
}

void CorvalisApp::applyThemeFont() {
    const QFont font = TaviTheme::font(13);
    // Set before the class fonts, because setting the general font clears those set for single
    // classes.
    QApplication::setFont(font);
    // Desktop themes give some classes fonts of their own: those follow the theme too.
    for (const char* className :
         {"QMenu",          "QMenuBar",         "QMessageBox", "QLabel",         "QAbstractButton", "QCheckBox",
          "QRadioButton",   "QToolButton",      "QComboBox",   "QComboMenuItem", "QLineEdit",       "QTextEdit",
          "QPlainTextEdit", "QAbstractSpinBox", "QGroupBox",   "QTabBar",        "QHeaderView",     "QListView",
          "QTreeView",      "QDockWidgetTitle", "QStatusBar"})
        QApplication::setFont(font, className);
    QToolTip::setFont(TaviTheme::font(12));
}

void CorvalisApp::showFirstLaunchNoticeIfNeeded() {
    if (Settings::hasShownFirstLaunchNotice()) return;
    // Stored before anything shows: the notice appears at most once.
    UserDefaults::shared().setBool(QString::fromLatin1(SettingsKey::hasShownFirstLaunchNotice), true);
    // With hasTrayHost unset the tray wording is used.
    showNotice(firstLaunchTitle(), firstLaunchMessage(hasTrayHost ? hasTrayHost() : true));
}

QString CorvalisApp::settingsUnreadableTitle() {
    return QStringLiteral("Tavi Zorvik could not read its settings");
}

QString CorvalisApp::settingsUnreadableMessage(const UserDefaults::Unreadable& unreadable, const QString& file) {
    // Restored settings take precedence over salvaged ones when both are flagged; with neither,
    // the text speaks of defaults.
    const QString kept = unreadable.restored   ? QStringLiteral("Tavi is using the settings it last saved.")
                         : unreadable.salvaged ? QStringLiteral("Tavi kept the settings it could still read from it "
                                                                "and started the others from their defaults.")
                                               : QStringLiteral("Tavi started with its default settings.");
    // An empty movedTo means the damaged file is still in its place, so the message names the
    // original path.
    if (unreadable.movedTo.isEmpty())
        return QStringLiteral("The settings file “") + file + QStringLiteral("” is damaged and could not be moved aside. ") +
               kept;
    return QStringLiteral("The settings file was damaged, so it was moved to “") + unreadable.movedTo +
           QStringLiteral("”. ") + kept;
}

void CorvalisApp::showNotice(const QString& title, const QString& message) {
    // Title and message are captured by value, since the caller's strings may be gone when the
    // timer fires.
    noticeTimer_ = clock_.singleShot(Seconds(0.8), [title, message] {
        QMessageBox box;
        // The message can contain a file path; as plain text, characters such as "<" in it are not
        // read as markup.
        box.setTextFormat(Qt::PlainText);
        // The app's own picture on the theme's window colour, like its other windows.
        TaviTheme::style(&box);
        const QImage& icon = appIcon();
        if (icon.isNull())
            box.setIcon(QMessageBox::Information);
        else
            box.setIconPixmap(QPixmap::fromImage(icon).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        box.setWindowTitle(QStringLiteral("Tavi Zorvik"));
        box.setText(title);
        box.setInformativeText(message);
        box.addButton(QStringLiteral("Got It"), QMessageBox::AcceptRole);
        box.activateWindow();
        // exec runs an event loop of its own, so the box can live on the stack while timers and
        // quit requests are still handled.
        box.exec();
    });
}

}  // namespace tz::app
