#pragma once

#include <QByteArray>

#include <pulse/pulseaudio.h>

#include <chrono>

namespace tz::platform {

// A client of the sound server on a threaded main loop of its own: the loop
// (started under a thread name), its lock, the context and the waits that run
// with the lock held. Every member that touches libpulse objects is used with
// the loop's lock held, or on the loop's own thread.
struct PulseConnection {
    using SteadyClock = std::chrono::steady_clock;

    QByteArray clientName;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    PulseConnection(QByteArray name, const char* threadName);
    // Stops the loop, drops the context and frees the loop. An owner whose
    // callbacks reach members of its own calls stopLoop() first in its destructor.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    void stopLoop();

    // RAII lock of the main loop that is harmless on the loop's own thread.
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop), owns_(!pa_threaded_mainloop_in_thread(loop)) {
            if (owns_) pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() {
            if (owns_) pa_threaded_mainloop_unlock(loop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
        bool owns_;
    };

    static void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

    // The wall-clock time `microseconds` from now, as the loop's time events take it.
    static timeval wallTimeIn(pa_usec_t microseconds);

    // Clears the context's callbacks, disconnects and releases it (lock held).
    void dropContext();

    // Waits (lock held) until `done` holds or the deadline passes; returns `done()`.
    template <typename Pred>
    bool waitUntil(Pred done, SteadyClock::time_point deadline) {
        if (done()) return true;
        const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
        if (remaining.count() <= 0) return done();
        pa_time_event* timer = wakeAt(static_cast<pa_usec_t>(remaining.count()));
        while (!done() && SteadyClock::now() < deadline) pa_threaded_mainloop_wait(loop);
        if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
        return done();
    }

    // Waits (lock held) for one operation to end; cancels it at the deadline.
    bool waitOperation(pa_operation* op, SteadyClock::time_point deadline);

private:
    // A time event that wakes the waiting thread after `microseconds`.
    pa_time_event* wakeAt(pa_usec_t microseconds);
};

}  // namespace tz::platform
