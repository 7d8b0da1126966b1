/*
 * Runs a libpulse main loop on its own named thread and provides timed waits on it. Construction
 * starts only the loop; the owner creates the context later. Teardown stops the thread before
 * releasing the context, so no callback can run during the release.
 */
#include "platform/linux/PulseConnection.h"

namespace tz::platform {

PulseConnection::PulseConnection(QByteArray name, const char* threadName) : clientName(std::move(name)) {
    loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(loop, threadName);
    pa_threaded_mainloop_start(loop);
}

PulseConnection::~PulseConnection() {
    stopLoop();
    dropContext();
    pa_threaded_mainloop_free(loop);
}

void PulseConnection::stopLoop() {
    pa_threaded_mainloop_stop(loop);  // does nothing once the loop's thread has ended
}

timeval PulseConnection::wallTimeIn(pa_usec_t microseconds) {
    timeval now{};
    pa_gettimeofday(&now);
    pa_timeval_add(&now, microseconds);
    return now;
}

void PulseConnection::dropContext() {
    if (!context) return;
    // Disconnecting changes the context's state, so the callbacks go first; otherwise the owner
    // would take its own disconnect for a lost server.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

pa_time_event* PulseConnection::wakeAt(pa_usec_t microseconds) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    const timeval when = wallTimeIn(microseconds);
    return api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
            signalLoop(static_cast<pa_threaded_mainloop*>(userdata));
        },
        loop);
}

bool PulseConnection::waitOperation(pa_operation* op, SteadyClock::time_point deadline) {
    if (!op) return false;
    // The predicate is checked again only after a wake-up, so the operation's callback must signal
    // the loop or its end goes unnoticed until the timer fires.
    const bool done = waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

}  // namespace tz::platform
