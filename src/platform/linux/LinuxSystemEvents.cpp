/*
 * Turns D-Bus signals and a kernel timer into SystemEvent calls to subscribed listeners. The
 * constructor connects the slots on whichever buses are up and arms the clock watch. Each slot
 * filters its signal and hands the result to emitEvent(), which calls the listeners directly on
 * the same thread. The clock path is a loop: a cancelled timer makes its descriptor readable, the
 * handler arms it again and then reports the change.
 */
#include "platform/linux/LinuxSystemEvents.h"

#include <QSocketNotifier>
#include <QString>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

namespace tz::platform {

namespace {
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLoginSession = QStringLiteral("org.freedesktop.login1.Session");

struct ScreenSaver {
    const char* path;
    const char* interface;
};
// The desktops' screen savers announce the end of the lock with ActiveChanged(false).
constexpr ScreenSaver kScreenSavers[] = {
    {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
    {"/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
};
}  // namespace

LinuxSystemEvents::LinuxSystemEvents(QDBusConnection loginBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), loginBus_(std::move(loginBus)), sessionBus_(std::move(sessionBus)) {
    // A bus that is not connected only costs its own signals; the clock watch needs neither.
    if (loginBus_.isConnected()) {
        loginBus_.connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                          SLOT(onPrepareForSleep(bool)));
        // Every session object of logind; an unlock of another user's session is harmless.
        loginBus_.connect(kLogin, QString(), kLoginSession, QStringLiteral("Unlock"), this, SLOT(onSessionUnlock()));
    }
    if (sessionBus_.isConnected()) {
        for (const auto& saver : kScreenSavers) {
            // The empty service name accepts the signal from any sender, so path and interface
            // alone select it.
            sessionBus_.connect(QString(), QString::fromLatin1(saver.path), QString::fromLatin1(saver.interface),
                                QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaverActiveChanged(bool)));
        }
    }
    armClockWatch();
}

LinuxSystemEvents::~LinuxSystemEvents() {
    if (clockFd_ >= 0) ::close(clockFd_);
}

int LinuxSystemEvents::subscribe(std::function<void(SystemEvent)> listener) {
    // Ids count up from 1 and are not reused, so a stale id cannot remove a newer listener.
    const int id = nextId_++;
    listeners_[id] = std::move(listener);
    return id;
}

void LinuxSystemEvents::unsubscribe(int id) {
    listeners_.erase(id);
}

void LinuxSystemEvents::onPrepareForSleep(bool sleeping) {
    if (!sleeping) emitEvent(SystemEvent::Woke);
}

void LinuxSystemEvents::onSessionUnlock() {
    emitEvent(SystemEvent::ScreenUnlocked);
}

void LinuxSystemEvents::onScreenSaverActiveChanged(bool active) {
    // One unlock may arrive both here and through logind, and nothing merges them: listeners must
    // tolerate repeated ScreenUnlocked events.
    if (!active) emitEvent(SystemEvent::ScreenUnlocked);
}

// An absolute realtime timer far in the future with TFD_TIMER_CANCEL_ON_SET:
// a read fails with ECANCELED once the clock is set, and the timer is armed again.
void LinuxSystemEvents::armClockWatch() {
    if (clockFd_ < 0) {
        // Non-blocking, so a read with nothing to report returns at once instead of stalling the
        // event loop.
        clockFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (clockFd_ < 0) return;
        clockNotifier_ = new QSocketNotifier(clockFd_, QSocketNotifier::Read, this);
        connect(clockNotifier_, &QSocketNotifier::activated, this, [this] { onClockFdReadable(); });
    }
    itimerspec farFuture{};
    farFuture.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    if (::timerfd_settime(clockFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &farFuture, nullptr) < 0) {
        // The notifier goes before its descriptor is closed, so it does not watch a closed or
        // reused number. The -1 then makes watchesClock() false.
        delete clockNotifier_;
        clockNotifier_ = nullptr;
        ::close(clockFd_);
        clockFd_ = -1;
    }
}

void LinuxSystemEvents::onClockFdReadable() {
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(clockFd_, &expirations, sizeof expirations);
    if (got < 0 && errno == ECANCELED) {
        // Armed before the listeners run, so that a clock set during their calls is noticed too.
        armClockWatch();
        emitEvent(SystemEvent::ClockChanged);
    }
}

void LinuxSystemEvents::emitEvent(SystemEvent event) {
    // A listener may unsubscribe while being called.
    std::vector<std::function<void(SystemEvent)>> copy;
    // The round is fixed here: a listener removed by an earlier one is still called this time, and
    // one added meanwhile waits for the next event.
    for (const auto& [id, listener] : listeners_) copy.push_back(listener);
    for (const auto& listener : copy) listener(event);
}

}  // namespace tz::platform
