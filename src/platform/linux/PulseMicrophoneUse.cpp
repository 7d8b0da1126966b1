/*
 * Finds out which other processes record from a microphone and whether the default input is in
 * use, and calls listeners when that may have changed. Both a subscription and a snapshot start
 * the connection; once it is ready, server events lead to notify(), and after a loss a timer
 * reconnects while listeners remain. A snapshot collects four server replies into a Query, which
 * judge() then evaluates without further calls to the server. The listeners have their own mutex,
 * while connection state is guarded by the loop's lock.
 */
#include "platform/linux/PulseMicrophoneUse.h"

#include "platform/linux/PulseConnection.h"

#include <QByteArray>

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace tz::platform {

QString CapturingProcess::displayName() const {
    // Without a binary name the pid stands in, so pid 42 shows as "pid 42".
    if (!binary.isEmpty()) return binary;
    return QStringLiteral("pid %1").arg(pid);
}

namespace {

// One budget for a whole snapshot: if connecting takes 600 ms, the four queries share the
// remaining 900 ms.
constexpr auto kQueryLimit = std::chrono::milliseconds(1500);
// Serves both as the timer's delay and as the pause during which snapshot() makes no new attempt
// after a failure.
constexpr auto kReconnectDelay = std::chrono::seconds(2);

// Returns 0 for an unknown pid: no property list, no entry, text that is not a number such as
// "12a", or a value below 1. judge() relies on 0 to fall back to the client's pid.
qint64 pidFrom(const pa_proplist* props) {
    if (!props) return 0;
    const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text) return 0;
    bool ok = false;
    const qint64 pid = QByteArray(text).toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

QString binaryFrom(const pa_proplist* props) {
    if (!props) return {};
    const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_BINARY);
    return text ? QString::fromUtf8(text) : QString();
}

}  // namespace

struct PulseMicrophoneUse::Core : PulseConnection {
    std::atomic<qint64> ownPid{static_cast<qint64>(::getpid())};
    // Null when no reconnect is pending, which is how scheduleReconnect() keeps to a single timer.
    pa_time_event* reconnectTimer = nullptr;
    SteadyClock::time_point lastConnectFailure{};

    std::mutex listenersMutex;
    std::map<int, std::function<void()>> listeners;
    int nextListenerId = 1;

    explicit Core(QByteArray name) : PulseConnection(std::move(name), "team.zorvik.mic-use") {}

    ~Core() {
        // The loop's callbacks use the listeners and the timer, which are gone before the base
        // destructor runs, so the thread has to end here.
        stopLoop();
        if (reconnectTimer) pa_threaded_mainloop_get_api(loop)->time_free(reconnectTimer);
    }

    bool hasListeners() {
        std::lock_guard guard(listenersMutex);
        return !listeners.empty();
    }

    // Calls a copy of the listeners with the mutex released, so a listener may subscribe or
    // unsubscribe without deadlocking. One that is removed by another listener during the round
    // can still be called once from the copy.
    void notify() {
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard guard(listenersMutex);
            for (const auto& [id, listener] : listeners) copy.push_back(listener);
        }
        for (const auto& listener : copy) listener();
    }

    bool ready() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }
    // PA_CONTEXT_IS_GOOD also holds for a ready context, hence the extra test.
    bool connecting() const { return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !ready(); }

    void subscribeEvents() {
        pa_context_set_subscribe_callback(
            context,
            [](pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
                static_cast<Core*>(userdata)->notify();
            },
            this);
        // The server facility reports a change of default source, source outputs report streams
        // that start, stop or move.
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        // Releasing the reference does not cancel the request; nobody waits for its result.
        if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
    }

    // Runs on the loop's thread with the lock held. A failed context stays in place until
    // startConnect() replaces it.
    static void onState(pa_context* c, void* userdata) {
        auto* core = static_cast<Core*>(userdata);
        const auto state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) {
            core->subscribeEvents();
            core->notify();  // a new connection: the picture may have changed while away
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            core->lastConnectFailure = SteadyClock::now();
            core->notify();
            if (core->hasListeners()) core->scheduleReconnect();
        }
        // Wakes a snapshot() that waits for the connection attempt to end.
        pa_threaded_mainloop_signal(core->loop, 0);
    }

    // Starts connecting unless a connection is ready or under way (lock held).
    void startConnect() {
        if (ready() || connecting()) return;
        dropContext();
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, clientName.constData());
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), clientName.constData(), props);
        pa_proplist_free(props);
        if (!context) return;
        pa_context_set_state_callback(context, &Core::onState, this);
        // With no server running the attempt fails instead of launching one.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            lastConnectFailure = SteadyClock::now();
            dropContext();
        }
    }

    void scheduleReconnect() {
        if (reconnectTimer) return;
        // Created without a time, the event stays idle until time_restart() below arms it.
        reconnectTimer = pa_threaded_mainloop_get_api(loop)->time_new(
            pa_threaded_mainloop_get_api(loop), nullptr,
            [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
                auto* core = static_cast<Core*>(userdata);
                api->time_free(event);
                // Cleared before connecting, so that a failure during startConnect() can schedule
                // the next attempt. With no listeners left the cycle ends here.
                core->reconnectTimer = nullptr;
                if (core->hasListeners()) core->startConnect();
            },
            this);
        timeval when = wallTimeIn(std::chrono::microseconds(kReconnectDelay).count());
        pa_threaded_mainloop_get_api(loop)->time_restart(reconnectTimer, &when);
    }

    struct Source {
        uint32_t index = PA_INVALID_INDEX;
        QByteArray name;
        bool running = false;
        bool isMonitor = false;
    };
    struct Output {
        uint32_t source = PA_INVALID_INDEX;
        uint32_t client = PA_INVALID_INDEX;
        bool corked = false;
        qint64 pid = 0;
        QString binary;
    };
    struct Client {
        qint64 pid = 0;
        QString binary;
    };
    // Lives on the stack of snapshot(). waitOperation() cancels an operation that misses the
    // deadline, so no late callback writes to a Query that is gone.
    struct Query {
        pa_threaded_mainloop* loop = nullptr;
        QByteArray defaultSource;
        std::vector<Source> sources;
        std::vector<Output> outputs;
        std::map<uint32_t, Client> clients;
    };

    // Must be called from a thread other than the loop's: waiting there would block the very
    // thread that delivers the replies. A listener therefore has to hand the call over. On failure
    // the result is a default snapshot that judge() has not marked as reachable.
    MicrophoneUseSnapshot snapshot() {
        Lock lock(loop);
        const auto deadline = SteadyClock::now() + kQueryLimit;
        if (!ready()) {
            // Do not hammer a server that just refused us.
            if (!connecting() && SteadyClock::now() - lastConnectFailure < kReconnectDelay) return {};
            startConnect();
            waitUntil([this] { return !connecting(); }, deadline);
            if (!ready()) return {};
        }
        Query query;
        query.loop = loop;
        // Each request is sent only after the previous one has ended, and the first that fails or
        // times out skips the rest, so judge() never sees a Query cut short by the deadline.
        const bool ok =
            waitOperation(pa_context_get_server_info(
                              context,
                              [](pa_context*, const pa_server_info* info, void* userdata) {
                                  auto* q = static_cast<Query*>(userdata);
                                  if (info && info->default_source_name) q->defaultSource = info->default_source_name;
                                  pa_threaded_mainloop_signal(q->loop, 0);
                              },
                              &query),
                          deadline) &&
            waitOperation(pa_context_get_source_info_list(
                              context,
                              [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                                  auto* q = static_cast<Query*>(userdata);
                                  // eol is 0 for an entry; the closing call of a list carries
                                  // none.
                                  if (eol == 0 && info) {
                                      q->sources.push_back({info->index, QByteArray(info->name ? info->name : ""),
                                                            info->state == PA_SOURCE_RUNNING,
                                                            info->monitor_of_sink != PA_INVALID_INDEX});
                                  }
                                  pa_threaded_mainloop_signal(q->loop, 0);
                              },
                              &query),
                          deadline) &&
            waitOperation(pa_context_get_client_info_list(
                              context,
                              [](pa_context*, const pa_client_info* info, int eol, void* userdata) {
                                  auto* q = static_cast<Query*>(userdata);
                                  if (eol == 0 && info)
                                      q->clients[info->index] = {pidFrom(info->proplist), binaryFrom(info->proplist)};
                                  pa_threaded_mainloop_signal(q->loop, 0);
                              },
                              &query),
                          deadline) &&
            waitOperation(pa_context_get_source_output_info_list(
                              context,
                              [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
                                  auto* q = static_cast<Query*>(userdata);
                                  if (eol == 0 && info) {
                                      q->outputs.push_back({info->source, info->client, info->corked != 0,
                                                            pidFrom(info->proplist), binaryFrom(info->proplist)});
                                  }
                                  pa_threaded_mainloop_signal(q->loop, 0);
                              },
                              &query),
                          deadline);
        if (!ok) return {};
        return judge(query);
    }

    MicrophoneUseSnapshot judge(const Query& query) const {
        MicrophoneUseSnapshot result;
        result.reachable = true;
        const qint64 self = ownPid.load();
        const Source* defaultSource = nullptr;
        std::map<uint32_t, const Source*> byIndex;
        for (const Source& source : query.sources) {
            byIndex[source.index] = &source;
            // An empty default name must match nothing, because a source without a name is stored
            // with an empty one too.
            if (!query.defaultSource.isEmpty() && source.name == query.defaultSource) defaultSource = &source;
        }
        // With only our stream on a running default source, the result is not in use. A second
        // stream from another process makes it in use, and so does a running source with no
        // uncorked stream at all.
        bool otherOnDefault = false;
        bool ownOrModuleOnDefault = false;
        for (const Output& output : query.outputs) {
            // A corked stream is paused and counts for neither flag.
            if (output.corked) continue;
            qint64 pid = output.pid;
            QString binary = output.binary;
            const bool hasClient = output.client != PA_INVALID_INDEX;
            if (hasClient) {
                const auto client = query.clients.find(output.client);
                if (client != query.clients.end()) {
                    // The stream's own properties win and the client fills only the gaps: a stream
                    // with binary "rec" but no pid, on a client with pid 42, becomes "rec" with
                    // pid 42.
                    if (pid == 0) pid = client->second.pid;
                    if (binary.isEmpty()) binary = client->second.binary;
                }
            }
            // A stream without a client belongs to a server module and is not a process. With a
            // client but an unknown pid it counts as another process, since 0 differs from our
            // pid.
            const bool other = hasClient && pid != self;
            const bool onDefault = defaultSource && output.source == defaultSource->index;
            if (onDefault) (other ? otherOnDefault : ownOrModuleOnDefault) = true;
            if (!other) continue;
            const auto source = byIndex.find(output.source);
            // A stream whose source is not in the list is kept, as nothing marks it as a monitor
            // recording.
            if (source != byIndex.end() && source->second->isMonitor) continue;
            const CapturingProcess process{pid, binary};
            if (!result.others.contains(process)) result.others.append(process);
        }
        // A running default source with no stream we can attribute to ourselves
        // or to a module is used by someone we cannot see as a stream.
        result.defaultInputInUse =
            otherOnDefault || (defaultSource && defaultSource->running && !ownOrModuleOnDefault);
        return result;
    }
};

PulseMicrophoneUse::PulseMicrophoneUse(QString clientName) : core_(std::make_shared<Core>(clientName.toUtf8())) {}

PulseMicrophoneUse::~PulseMicrophoneUse() = default;

MicrophoneUseSnapshot PulseMicrophoneUse::snapshot() {
    return core_->snapshot();
}

int PulseMicrophoneUse::subscribe(std::function<void()> listener) {
    int id = 0;
    {
        std::lock_guard guard(core_->listenersMutex);
        id = core_->nextListenerId++;
        core_->listeners[id] = std::move(listener);
    }
    // The listeners' mutex is already released here: the loop's thread takes it in notify() while
    // holding the loop's lock, so nesting them the other way round could deadlock. On a connection
    // that is already ready, the listener is first called at the next event.
    Core::Lock lock(core_->loop);
    core_->startConnect();  // subscribes once ready
    return id;
}

void PulseMicrophoneUse::unsubscribe(int id) {
    {
        std::lock_guard guard(core_->listenersMutex);
        core_->listeners.erase(id);
    }
    // Listeners run on the loop's thread with its lock held: once we hold it,
    // none of them is still running.
    Core::Lock lock(core_->loop);
}

void PulseMicrophoneUse::setOwnPidForTesting(qint64 pid) {
    // Atomic, so no lock is needed; the next judge() compares against the new pid.
    core_->ownPid.store(pid);
}

}  // namespace tz::platform
