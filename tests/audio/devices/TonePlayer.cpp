/*
 * Connects to the sound server through PulseAudio's threaded mainloop and plays each given signal
 * through a stream of its own, refilled from a private copy whenever the server asks for more. The
 * constructor blocks until the connection is ready, play() prepares its streams paused and then
 * releases them together, and the destructor takes down streams, context and loop in that order.
 * Callbacks run on the loop's thread, so the calling thread holds the mainloop lock while it
 * touches the context, streams or feeds. A separate helper runs pactl and returns its output.
 */
#include "TonePlayer.h"

#include <QProcess>
#include <QStringList>

#include <pulse/pulseaudio.h>

#include <stdexcept>

namespace tz::test {

namespace {
// Wakes the thread blocked in pa_threaded_mainloop_wait so that it looks at the state again. The 0
// means that the callback does not wait for that thread to respond.
void signalLoop(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_signal(loop, 0);
}
}  // namespace

TonePlayer::TonePlayer() {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "tz-test-player");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);
    // A null server name selects the default, which PULSE_SERVER can override, so a test can point
    // the player at its own server. The flag keeps the library from starting a daemon when none
    // answers.
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (true) {
        const auto state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            pa_threaded_mainloop_unlock(loop_);
            throw std::runtime_error("test player cannot reach the sound server");
        }
        // Waiting releases the lock while asleep and takes it again on return. The state passes
        // through intermediate steps, so one wake-up does not mean ready.
        pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
}

TonePlayer::~TonePlayer() {
    pa_threaded_mainloop_lock(loop_);
    for (pa_stream* s : streams_) {
        // Callbacks are cleared before disconnecting, so none can run later with a feed that is
        // deleted below.
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
    for (Feed* f : feeds_) delete f;
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    // Stopping joins the loop's thread, which needs the lock to finish, so stopping with the lock
    // held would deadlock.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void TonePlayer::play(const std::vector<std::pair<QByteArray, std::vector<float>>>& outputs) {
    pa_threaded_mainloop_lock(loop_);
    std::vector<pa_stream*> started;
    for (const auto& [sink, samples] : outputs) {
        pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 1};
        pa_stream* s = pa_stream_new(context_, "tone", &format, nullptr);
        pa_stream_set_state_callback(
            s, [](pa_stream*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);
        // A short buffer (and so a short sink latency), refilled as the sink plays.
        auto* feed = new Feed{samples, 0};
        feeds_.push_back(feed);
        pa_stream_set_write_callback(
            s,
            [](pa_stream* stream, size_t writable, void* userdata) {
                auto* f = static_cast<Feed*>(userdata);
                const std::size_t left = (f->samples.size() - f->offset) * sizeof(float);
                // Cut down to whole samples: 4098 writable bytes become 4096, or 1024 floats. Once
                // the signal is used up this is 0 and nothing more is written.
                const std::size_t bytes = std::min(writable, left) / sizeof(float) * sizeof(float);
                if (bytes == 0) return;
                pa_stream_write(stream, f->samples.data() + f->offset, bytes, nullptr, 0, PA_SEEK_RELATIVE);
                f->offset += bytes / sizeof(float);
            },
            feed);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // At 48000 samples of 4 bytes a second, 250 ms is 48000 bytes.
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(250000, &format));
        // With no prebuffering, playback starts on uncorking without waiting for the buffer to
        // fill.
        attr.prebuf = 0;
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_stream_connect_playback(s, sink.constData(), &attr,
                                   static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY),
                                   nullptr, nullptr);
        while (pa_stream_get_state(s) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
                pa_threaded_mainloop_unlock(loop_);
                throw std::runtime_error("test player cannot play into " + sink.toStdString());
            }
            pa_threaded_mainloop_wait(loop_);
        }
        streams_.push_back(s);
        started.push_back(s);
    }
    // Uncorking only after every stream is connected keeps the first from running ahead while
    // later ones are still being set up.
    for (pa_stream* s : started) {
        pa_operation* op = pa_stream_cork(s, 0, nullptr, nullptr);
        if (op) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
}

QByteArray pactl(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("pactl"), args);
    // waitForFinished is also false when the program cannot be started or runs past 5 seconds.
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        throw std::runtime_error("pactl " + args.join(' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().trimmed();
}

}  // namespace tz::test
