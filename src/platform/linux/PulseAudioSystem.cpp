#include "platform/linux/PulseAudioSystem.h"

#include "platform/linux/PulseConnection.h"
#include "platform/linux/RecordStreamTiming.h"

#include <QByteArray>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tz::platform {

using SteadyClock = PulseConnection::SteadyClock;

// Everything that talks to the server.
struct PulseAudioSystem::Core : PulseConnection {
    std::mutex listenersMutex;
    std::map<int, std::function<void(AudioDeviceEvent)>> listeners;
    int nextListenerId = 1;
    bool subscribed = false;
    QByteArray knownDefaultSource;
    QByteArray knownDefaultSink;
    pa_time_event* lateCheck = nullptr;  // a look at the defaults again, after an event that showed no change
    int lateChecksLeft = 0;
    // The server went away after a ready connection: while anyone listens, the
    // loop connects again, pausing at most a second, and reports ServerBack once it answers.
    bool lost = false;
    bool contextWasReady = false;
    pa_time_event* reconnectTimer = nullptr;
    std::size_t reconnectAttempts = 0;

    explicit Core(QByteArray name) : PulseConnection(std::move(name), "team.zorvik.pulse") {}

    ~Core() {
        stopLoop();
        if (lateCheck) pa_threaded_mainloop_get_api(loop)->time_free(lateCheck);
        if (reconnectTimer) pa_threaded_mainloop_get_api(loop)->time_free(reconnectTimer);
    }

    bool hasListeners() {
        std::lock_guard guard(listenersMutex);
        return !listeners.empty();
    }

    // A new context that connects (lock held or loop thread); false when the
    // connect could not even begin (pa_context_errno tells why).
    bool connectNewContext() {
        if (context) dropContext();
        subscribed = false;
        contextWasReady = false;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), clientName.constData());
        if (!context) throw AudioSystemError("Could not create a sound server connection");
        pa_context_set_state_callback(context, &Core::onContextState, this);
        return pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    static void onContextState(pa_context* c, void* userdata) {
        auto* core = static_cast<Core*>(userdata);
        signalLoop(core->loop);
        if (c != core->context) return;
        const auto state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) {
            core->contextWasReady = true;
            core->reconnectAttempts = 0;
            if (!core->lost) return;
            core->lost = false;
            if (core->hasListeners()) core->subscribeAsync();
            core->notify(AudioDeviceEvent::ServerBack);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            core->subscribed = false;
            if (core->contextWasReady) core->lost = true;
            core->scheduleReconnect();
        }
    }

    // Loop thread or lock held.
    void scheduleReconnect() {
        if (reconnectTimer || !lost || !hasListeners()) return;
        static constexpr pa_usec_t kPauses[] = {250000, 500000, 1000000};
        const pa_usec_t pause = kPauses[std::min(reconnectAttempts, std::size(kPauses) - 1)];
        ++reconnectAttempts;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        const timeval when = wallTimeIn(pause);
        reconnectTimer = api->time_new(
            api, &when,
            [](pa_mainloop_api* a, pa_time_event* event, const struct timeval*, void* data) {
                auto* core = static_cast<Core*>(data);
                a->time_free(event);
                core->reconnectTimer = nullptr;
                core->reconnect();
            },
            this);
    }

    void reconnect() {
        if (context) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) return;
            if (PA_CONTEXT_IS_GOOD(state)) {  // a connect is under way: look again later
                scheduleReconnect();
                return;
            }
        }
        try {
            if (!connectNewContext()) scheduleReconnect();
        } catch (const AudioSystemError&) {
            scheduleReconnect();
        }
    }

    // Connects when there is no ready context (lock held). Throws on failure.
    void ensureConnected(SteadyClock::time_point deadline) {
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return;
        if (!connectNewContext()) {
            const std::string reason = pa_strerror(pa_context_errno(context));
            scheduleReconnect();
            throw AudioServerUnreachableError("Could not reach the sound server: " + reason);
        }
        const bool settled = waitUntil(
            [this] {
                const auto state = pa_context_get_state(context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            deadline);
        if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY)
            throw AudioServerUnreachableError("Could not reach the sound server");
        // Listen to device changes as soon as anyone asked for them.
        if (hasListeners()) startSubscription();
    }

    struct ServerNames {
        QByteArray defaultSource;
        QByteArray defaultSink;
        pa_threaded_mainloop* loop = nullptr;
    };

    static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* names = static_cast<ServerNames*>(userdata);
        if (info) {
            names->defaultSource = info->default_source_name ? QByteArray(info->default_source_name) : QByteArray();
            names->defaultSink = info->default_sink_name ? QByteArray(info->default_sink_name) : QByteArray();
        }
        signalLoop(names->loop);
    }

    ServerNames serverNames(SteadyClock::time_point deadline) {
        ServerNames names;
        names.loop = loop;
        waitOperation(pa_context_get_server_info(context, &Core::onServerInfo, &names), deadline);
        return names;
    }

    struct DeviceInfo {
        bool found = false;
        QByteArray description;
        QByteArray monitorSource;  // sinks only
        bool isMonitor = false;    // sources only: the monitor of a sink
        bool mute = false;
        double volume = 1.0;
        pa_threaded_mainloop* loop = nullptr;
    };

    DeviceInfo sourceInfo(const QByteArray& name, SteadyClock::time_point deadline) {
        DeviceInfo info;
        info.loop = loop;
        waitOperation(pa_context_get_source_info_by_name(
                          context, name.constData(),
                          [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
                              auto* out = static_cast<DeviceInfo*>(userdata);
                              if (eol == 0 && i) {
                                  out->found = true;
                                  out->description = i->description ? QByteArray(i->description) : QByteArray();
                                  out->isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
                                  out->mute = i->mute != 0;
                                  out->volume = static_cast<double>(pa_cvolume_avg(&i->volume)) / PA_VOLUME_NORM;
                              }
                              signalLoop(out->loop);
                          },
                          &info),
                      deadline);
        return info;
    }

    DeviceInfo sinkInfo(const QByteArray& name, SteadyClock::time_point deadline) {
        DeviceInfo info;
        info.loop = loop;
        waitOperation(pa_context_get_sink_info_by_name(
                          context, name.constData(),
                          [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
                              auto* out = static_cast<DeviceInfo*>(userdata);
                              if (eol == 0 && i) {
                                  out->found = true;
                                  out->description = i->description ? QByteArray(i->description) : QByteArray();
                                  out->monitorSource =
                                      i->monitor_source_name ? QByteArray(i->monitor_source_name) : QByteArray();
                              }
                              signalLoop(out->loop);
                          },
                          &info),
                      deadline);
        return info;
    }

    // Every source in the server's order (lock held).
    std::vector<SourceEntry> sources(SteadyClock::time_point deadline) {
        struct List {
            std::vector<SourceEntry> entries;
            pa_threaded_mainloop* loop = nullptr;
        } list;
        list.loop = loop;
        waitOperation(pa_context_get_source_info_list(
                          context,
                          [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
                              auto* out = static_cast<List*>(userdata);
                              if (eol == 0 && i && i->name)
                                  out->entries.push_back({QByteArray(i->name), i->monitor_of_sink != PA_INVALID_INDEX});
                              if (eol != 0) signalLoop(out->loop);
                          },
                          &list),
                      deadline);
        return list.entries;
    }

    // Runs on the main loop's thread with its lock held, and unsubscribe() takes
    // that lock: once unsubscribe() returned, its listener is neither running nor
    // called again. A listener is called outside listenersMutex (so that it may
    // subscribe or unsubscribe) and only while it is still registered.
    void notify(AudioDeviceEvent event) {
        std::vector<int> ids;
        {
            std::lock_guard guard(listenersMutex);
            for (auto& [id, listener] : listeners) ids.push_back(id);
        }
        for (int id : ids) {
            std::function<void(AudioDeviceEvent)> listener;
            {
                std::lock_guard guard(listenersMutex);
                const auto found = listeners.find(id);
                if (found == listeners.end()) continue;
                listener = found->second;
            }
            listener(event);
        }
    }

    // Compares the server's defaults with the known ones and reports a change
    // (loop thread or lock held). Returns whether anything changed.
    bool takeDefaults(const QByteArray& source, const QByteArray& sink) {
        const bool sourceChanged = source != knownDefaultSource;
        const bool sinkChanged = sink != knownDefaultSink;
        knownDefaultSource = source;
        knownDefaultSink = sink;
        if (sourceChanged) notify(AudioDeviceEvent::DefaultInputChanged);
        if (sinkChanged) notify(AudioDeviceEvent::DefaultOutputChanged);
        return sourceChanged || sinkChanged;
    }

    // Asks the server for its defaults and reports a change (loop thread or lock
    // held). A server event may come before the change it announces can be read
    // (a session manager applies a new default after the request that asked for
    // it): a look that finds nothing new looks again a little later, up to
    // kLateChecks times (0.15 s, 0.45 s and 1.35 s on).
    static constexpr int kLateChecks = 3;

    void checkDefaults() {
        pa_operation* op = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* core = static_cast<Core*>(data);
                if (!info) return;
                const QByteArray source = info->default_source_name ? info->default_source_name : "";
                const QByteArray sink = info->default_sink_name ? info->default_sink_name : "";
                if (core->takeDefaults(source, sink))
                    core->lateChecksLeft = 0;
                else if (core->lateChecksLeft > 0)
                    core->checkDefaultsLater();
            },
            this);
        if (op) pa_operation_unref(op);
    }

    void checkDefaultsLater() {
        if (lateCheck) return;
        pa_usec_t delay = 150000;
        for (int i = lateChecksLeft; i < kLateChecks; ++i) delay *= 3;
        --lateChecksLeft;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        const timeval when = wallTimeIn(delay);
        lateCheck = api->time_new(
            api, &when,
            [](pa_mainloop_api* a, pa_time_event* event, const struct timeval*, void* data) {
                auto* core = static_cast<Core*>(data);
                a->time_free(event);
                core->lateCheck = nullptr;
                if (core->context && pa_context_get_state(core->context) == PA_CONTEXT_READY) core->checkDefaults();
            },
            this);
    }

    static constexpr auto kSubscriptionMask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SINK);

    static void onServerEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
        auto* core = static_cast<Core*>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            core->lateChecksLeft = kLateChecks;
            core->checkDefaults();
        } else if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK) &&
                   kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
            core->notify(AudioDeviceEvent::DevicesChanged);
        }
    }

    // Subscription (lock held). Server events are compared with the known
    // defaults, so only a real change of the default device is reported. Returns
    // once the server has the subscription: a change made after that is reported.
    void startSubscription() {
        if (subscribed || !context || pa_context_get_state(context) != PA_CONTEXT_READY) return;
        subscribed = true;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
        const ServerNames before = serverNames(deadline);
        knownDefaultSource = before.defaultSource;
        knownDefaultSink = before.defaultSink;
        pa_context_set_subscribe_callback(context, &Core::onServerEvent, this);
        waitOperation(pa_context_subscribe(
                          context, kSubscriptionMask,
                          [](pa_context*, int, void* userdata) { signalLoop(static_cast<Core*>(userdata)->loop); },
                          this),
                      deadline);
        // A change between the first look and the subscription had no event.
        const ServerNames after = serverNames(deadline);
        if (!after.defaultSource.isEmpty() || !after.defaultSink.isEmpty())
            takeDefaults(after.defaultSource, after.defaultSink);
    }

    // The same from the loop's thread, where nothing may wait: the defaults the
    // server came back with are compared with the ones known before it went.
    void subscribeAsync() {
        if (subscribed) return;
        subscribed = true;
        pa_context_set_subscribe_callback(context, &Core::onServerEvent, this);
        if (pa_operation* op = pa_context_subscribe(context, kSubscriptionMask, nullptr, nullptr))
            pa_operation_unref(op);
        lateChecksLeft = 0;
        checkDefaults();
    }
};

namespace {

// One record stream. Its callbacks run on the main loop's thread.
class PulseCaptureStream final : public AudioCaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<PulseAudioSystem::Core> core, AudioCaptureRequest request, QByteArray device,
                       QString description)
        : core_(std::move(core)),
          request_(std::move(request)),
          device_(std::move(device)),
          description_(std::move(description)) {}

    ~PulseCaptureStream() override { stop(); }

    // Creates and connects the stream; lock held. Throws on failure.
    void connect(SteadyClock::time_point deadline) {
        pa_sample_spec format{};
        format.format = PA_SAMPLE_FLOAT32LE;
        format.rate = static_cast<uint32_t>(request_.sampleRate);
        format.channels = static_cast<uint8_t>(request_.channels);
        if (!pa_sample_spec_valid(&format)) throw AudioSystemError("Unsupported capture format");
        stream_ = pa_stream_new(core_->context, "capture", &format, nullptr);
        if (!stream_) throw AudioSystemError("Could not create a capture stream");
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::onState, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::onRead, this);
        pa_stream_set_latency_update_callback(stream_, &PulseCaptureStream::onLatencyUpdate, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(40000, &format));
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, device_.constData(), &attr, flags) < 0) {
            const std::string reason = pa_strerror(pa_context_errno(core_->context));
            release();
            throw AudioSystemError("Could not record from " + device_.toStdString() + ": " + reason);
        }
        const bool settled = core_->waitUntil(
            [this] {
                const auto state = pa_stream_get_state(stream_);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            deadline);
        if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            const std::string reason = settled ? pa_strerror(pa_context_errno(core_->context)) : "timed out";
            release();
            throw AudioSystemError("Could not record from " + device_.toStdString() + ": " + reason);
        }
        const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(stream_);
        const auto frameBytes = static_cast<std::int64_t>(sizeof(float)) * request_.channels;
        const std::int64_t bufferFrames =
            buffer ? static_cast<std::int64_t>(buffer->maxlength) / frameBytes : std::int64_t{4 << 20} / frameBytes;
        timing_.emplace(request_.sampleRate, bufferFrames);
        ready_ = true;
        read(stream_);  // what came while the stream was being set up
    }

    void stop() override {
        if (stopped_.exchange(true)) return;
        PulseAudioSystem::Core::Lock lock(core_->loop);
        release();
    }

    QString deviceDescription() const override { return description_; }
    QString deviceName() const override { return QString::fromUtf8(device_); }

private:
    void release() {
        if (!stream_) return;
        if (timingUpdate_) {
            pa_operation_cancel(timingUpdate_);
            pa_operation_unref(timingUpdate_);
            timingUpdate_ = nullptr;
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    static void onState(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        PulseAudioSystem::Core::signalLoop(self->core_->loop);
        const auto state = pa_stream_get_state(s);
        if (self->ready_ && !PA_STREAM_IS_GOOD(state) && !self->stopped_.load() && !self->failedReported_) {
            self->failedReported_ = true;
            // A lost connection ends its streams after the context has failed.
            const bool serverGone = pa_context_get_state(pa_stream_get_context(s)) != PA_CONTEXT_READY;
            if (self->request_.onFailed)
                self->request_.onFailed(captureGapReason(serverGone));
        }
    }

    static void onRead(pa_stream* s, size_t, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        if (self->timing_) self->timing_->callback(SteadyClock::now());
        self->read(s);
    }

    // Every timing update of the stream, asked for or automatic.
    static void onLatencyUpdate(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        const pa_timing_info* info = pa_stream_get_timing_info(s);
        if (!self->timing_ || !info || info->write_index_corrupt) return;
        const auto frameBytes = static_cast<std::int64_t>(sizeof(float)) * self->request_.channels;
        RecordStreamTiming::Update update;
        update.writeFrames = info->write_index / frameBytes;
        if (!info->read_index_corrupt) update.readFrames = info->read_index / frameBytes;
        // The figures are of the moment the server took them (its timestamp,
        // on the wall clock): a reply that waited (a busy or a stopped app) is
        // dated as old as it is. The frame at the write index was captured the
        // source's latency before; a monitor's frame is heard the sink's latency after.
        const auto micro = [](pa_usec_t usec) { return std::chrono::microseconds(static_cast<long long>(usec)); };
        timeval wallNow{};
        pa_gettimeofday(&wallNow);
        const bool taken = pa_timeval_cmp(&info->timestamp, &wallNow) <= 0;
        const pa_usec_t age = taken ? pa_timeval_diff(&wallNow, &info->timestamp) : 0;
        // A wall clock that jumped meanwhile says nothing: then the update is as old as its arrival.
        const pa_usec_t trustedAge = age <= 120 * PA_USEC_PER_SEC ? age : info->transport_usec;
        update.sampleTime = SteadyClock::now() - micro(trustedAge) - micro(info->source_usec) + micro(info->sink_usec);
        self->timing_->update(update);
    }

    static void onTimingUpdated(pa_stream* s, int, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        if (self->timingUpdate_) {
            pa_operation_unref(self->timingUpdate_);
            self->timingUpdate_ = nullptr;
        }
        self->read(s);
    }

    void read(pa_stream* s) {
        if (!timing_) return;
        const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(request_.channels);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0) return;
            if (bytes == 0) break;
            if (!data) {  // a hole: audio the server lost
                timing_->hole(bytes / frameBytes);
                pa_stream_drop(s);
                continue;
            }
            // Whole, aligned frames are handed on in place; anything else goes through a buffer.
            const float* block = nullptr;
            std::size_t frames = 0;
            const bool inPlace = pending_.empty() && bytes % frameBytes == 0 &&
                                 reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0;
            if (inPlace) {
                block = static_cast<const float*>(data);
                frames = bytes / frameBytes;
            } else {
                frames = (pending_.size() + bytes) / frameBytes;
            }
            if (frames > 0) {
                // The block is placed by the server's sample position; it waits
                // in the stream while that needs a fresh timing update.
                const RecordStreamTiming::Placement placement = timing_->place(frames, SteadyClock::now());
                if (placement.hold) {
                    if (!timingUpdate_)
                        timingUpdate_ = pa_stream_update_timing_info(s, &PulseCaptureStream::onTimingUpdated, this);
                    return;  // without an update to wait for, the next read places it once the wait is over
                }
                if (!inPlace) {
                    const auto* bytesIn = static_cast<const char*>(data);
                    pending_.insert(pending_.end(), bytesIn, bytesIn + bytes);
                    samples_.resize(frames * static_cast<std::size_t>(request_.channels));
                    std::memcpy(samples_.data(), pending_.data(), frames * frameBytes);
                    pending_.erase(pending_.begin(),
                                   pending_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));
                    block = samples_.data();
                }
                if (!stopped_.load() && request_.onData) {
                    AudioChunk chunk;
                    chunk.samples = block;
                    chunk.frames = frames;
                    chunk.channels = request_.channels;
                    chunk.sampleRate = request_.sampleRate;
                    chunk.captureStart = placement.start;
                    chunk.lostSecondsBefore = placement.lostSeconds;
                    request_.onData(chunk);
                }
            } else {
                const auto* bytesIn = static_cast<const char*>(data);
                pending_.insert(pending_.end(), bytesIn, bytesIn + bytes);
            }
            pa_stream_drop(s);
        }
    }

    std::shared_ptr<PulseAudioSystem::Core> core_;
    AudioCaptureRequest request_;
    QByteArray device_;
    QString description_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> stopped_{false};
    bool ready_ = false;
    bool failedReported_ = false;
    std::vector<char> pending_;
    std::vector<float> samples_;
    std::optional<RecordStreamTiming> timing_;  // made once the stream is ready (it needs the buffer's size)
    pa_operation* timingUpdate_ = nullptr;        // a timing update a block waits for
};

constexpr auto kQueryLimit = std::chrono::seconds(3);

}  // namespace

std::optional<QByteArray> pickMicrophoneSource(const QByteArray& defaultSource,
                                               const std::vector<SourceEntry>& sources) {
    for (const SourceEntry& source : sources)
        if (source.name == defaultSource && !source.isMonitor) return source.name;
    for (const SourceEntry& source : sources)
        if (!source.isMonitor) return source.name;
    return std::nullopt;
}

PulseAudioSystem::PulseAudioSystem(QString clientName) : core_(std::make_shared<Core>(clientName.toUtf8())) {}

PulseAudioSystem::~PulseAudioSystem() = default;

std::unique_ptr<AudioCaptureStream> PulseAudioSystem::openCapture(AudioCaptureRequest request,
                                                                  std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    Core::Lock lock(core_->loop);
    core_->ensureConnected(deadline);
    const Core::ServerNames names = core_->serverNames(deadline);
    QByteArray device;
    if (request.source == AudioCaptureSource::DefaultInput) {
        // With no microphone the server's default source is often the monitor of
        // the speakers; recording it would put the far side in twice.
        std::vector<SourceEntry> all;
        if (!names.defaultSource.isEmpty()) {
            const Core::DeviceInfo preferred = core_->sourceInfo(names.defaultSource, deadline);
            if (preferred.found) all.push_back({names.defaultSource, preferred.isMonitor});
        }
        if (all.empty() || all.front().isMonitor) {
            const auto listed = core_->sources(deadline);
            all.insert(all.end(), listed.begin(), listed.end());
        }
        const auto chosen = pickMicrophoneSource(names.defaultSource, all);
        if (!chosen) throw AudioNoDeviceError("There is no input device that is not a monitor");
        device = *chosen;
    } else {
        if (names.defaultSink.isEmpty()) throw AudioNoDeviceError("There is no default output device");
        const Core::DeviceInfo sink = core_->sinkInfo(names.defaultSink, deadline);
        device = sink.monitorSource;
        if (device.isEmpty()) throw AudioSystemError("The default output device cannot be recorded");
    }
    const Core::DeviceInfo source = core_->sourceInfo(device, deadline);
    if (!source.found) throw AudioNoDeviceError("The device " + device.toStdString() + " is gone");
    auto stream =
        std::make_unique<PulseCaptureStream>(core_, std::move(request), device, QString::fromUtf8(source.description));
    stream->connect(deadline);
    return stream;
}

namespace {
// Runs one query against the server's default devices under the loop's lock;
// nothing when the server cannot be reached or does not answer in time.
template <typename T, typename Query>
std::optional<T> queryDefaults(const std::shared_ptr<PulseAudioSystem::Core>& core, Query query) {
    const auto deadline = SteadyClock::now() + kQueryLimit;
    try {
        PulseAudioSystem::Core::Lock lock(core->loop);
        core->ensureConnected(deadline);
        return query(core->serverNames(deadline), deadline);
    } catch (const AudioSystemError&) {
        return std::nullopt;
    }
}
}  // namespace

std::optional<QString> PulseAudioSystem::defaultInputDescription() {
    return queryDefaults<QString>(core_, [&](const Core::ServerNames& names, auto deadline) -> std::optional<QString> {
        if (names.defaultSource.isEmpty()) return std::nullopt;
        const auto info = core_->sourceInfo(names.defaultSource, deadline);
        if (!info.found || info.description.isEmpty()) return std::nullopt;
        return QString::fromUtf8(info.description);
    });
}

std::optional<QString> PulseAudioSystem::defaultOutputDescription() {
    return queryDefaults<QString>(core_, [&](const Core::ServerNames& names, auto deadline) -> std::optional<QString> {
        if (names.defaultSink.isEmpty()) return std::nullopt;
        const auto info = core_->sinkInfo(names.defaultSink, deadline);
        if (!info.found || info.description.isEmpty()) return std::nullopt;
        return QString::fromUtf8(info.description);
    });
}

std::optional<AudioInputState> PulseAudioSystem::defaultInputState() {
    return queryDefaults<AudioInputState>(
        core_, [&](const Core::ServerNames& names, auto deadline) -> std::optional<AudioInputState> {
            if (names.defaultSource.isEmpty()) return std::nullopt;
            const auto info = core_->sourceInfo(names.defaultSource, deadline);
            if (!info.found) return std::nullopt;
            return AudioInputState{info.mute, info.volume, QString::fromUtf8(names.defaultSource)};
        });
}

namespace {
// Sets the mute of the source of that name (loop's lock held); false when the
// server refuses or has no such source.
bool setSourceMute(PulseAudioSystem::Core& core, const QByteArray& name, bool muted,
                   SteadyClock::time_point deadline) {
    struct Result {
        bool ok = false;
        pa_threaded_mainloop* loop;
    } result{false, core.loop};
    core.waitOperation(pa_context_set_source_mute_by_name(
                           core.context, name.constData(), muted ? 1 : 0,
                           [](pa_context*, int success, void* userdata) {
                               auto* r = static_cast<Result*>(userdata);
                               r->ok = success != 0;
                               PulseAudioSystem::Core::signalLoop(r->loop);
                           },
                           &result),
                       deadline);
    return result.ok;
}
}  // namespace

bool PulseAudioSystem::setDefaultInputMuted(bool muted) {
    return queryDefaults<bool>(core_, [&](const Core::ServerNames& names, auto deadline) -> std::optional<bool> {
               return !names.defaultSource.isEmpty() && setSourceMute(*core_, names.defaultSource, muted, deadline);
           })
        .value_or(false);
}

bool PulseAudioSystem::setInputMuted(const QString& name, bool muted) {
    if (name.isEmpty()) return false;
    return queryDefaults<bool>(core_, [&](const Core::ServerNames&, auto deadline) -> std::optional<bool> {
               return setSourceMute(*core_, name.toUtf8(), muted, deadline);
           })
        .value_or(false);
}

int PulseAudioSystem::subscribe(std::function<void(AudioDeviceEvent)> listener) {
    int id = 0;
    {
        std::lock_guard guard(core_->listenersMutex);
        id = core_->nextListenerId++;
        core_->listeners.emplace(id, std::move(listener));
    }
    try {
        Core::Lock lock(core_->loop);
        core_->ensureConnected(SteadyClock::now() + kQueryLimit);
        core_->startSubscription();
    } catch (const AudioSystemError&) {
        // Subscribed again by the next successful connection.
    }
    return id;
}

void PulseAudioSystem::unsubscribe(int id) {
    // The loop's lock waits for a notification in progress to end.
    Core::Lock lock(core_->loop);
    std::lock_guard guard(core_->listenersMutex);
    core_->listeners.erase(id);
}

}  // namespace tz::platform
