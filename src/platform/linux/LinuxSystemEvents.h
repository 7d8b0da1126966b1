#pragma once

#include "platform/SystemEvents.h"

#include <QDBusConnection>
#include <QObject>

#include <map>

class QSocketNotifier;

namespace tz::platform {

// Wake from sleep (logind's PrepareForSleep going false), the end of the
// screen lock (logind's Unlock, the screen savers' ActiveChanged going false)
// and changes of the wall clock (a timerfd that the kernel cancels whenever the
// realtime clock is set). Lives on the main thread.
class LinuxSystemEvents final : public QObject, public SystemEvents {
    Q_OBJECT
public:
    // `loginBus` carries logind's signals (the system bus), `sessionBus` the screen savers'.
    explicit LinuxSystemEvents(QDBusConnection loginBus = QDBusConnection::systemBus(),
                               QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);
    ~LinuxSystemEvents() override;

    int subscribe(std::function<void(SystemEvent)> listener) override;
    void unsubscribe(int id) override;

    // Whether the clock-change watch could be set up.
    bool watchesClock() const { return clockFd_ >= 0; }

private slots:
    void onPrepareForSleep(bool sleeping);
    void onSessionUnlock();
    void onScreenSaverActiveChanged(bool active);

private:
    void armClockWatch();
    void onClockFdReadable();
    void emitEvent(SystemEvent event);

    QDBusConnection loginBus_;
    QDBusConnection sessionBus_;
    int clockFd_ = -1;
    QSocketNotifier* clockNotifier_ = nullptr;
    std::map<int, std::function<void(SystemEvent)>> listeners_;
    int nextId_ = 1;
};

}  // namespace tz::platform
