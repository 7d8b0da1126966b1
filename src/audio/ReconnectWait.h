#pragma once

#include "core/Cancellation.h"
#include "core/Clock.h"
#include "platform/AudioCapture.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

// The pauses of a capture that waits for its device or its sound server to
// come back: growing up to 10 s, for as long as the capture is wanted, and cut
// short by wake() (the sound server answers again). Main thread.
class ReconnectWait {
public:
    // The pause before the next look, in seconds, after `looks` failed ones.
    static double pauseAfter(std::size_t looks) { return std::min(10.0, 0.5 * double(1u << std::min<std::size_t>(looks, 5))); }

    // What a device event asks of a capture that follows the default device
    // `ownDefault`: the sound server's return, a device that came or went, or a
    // new default while a restart waits all end the wait (Wake); a new default
    // while the capture runs asks for a restart (Restart).
    enum class Action { None, Wake, Restart };
    static Action actionFor(platform::AudioDeviceEvent event, platform::AudioDeviceEvent ownDefault,
                            bool restarting) {
        if (event == platform::AudioDeviceEvent::ServerBack || event == platform::AudioDeviceEvent::DevicesChanged)
            return Action::Wake;
        if (event != ownDefault) return Action::None;
        return restarting ? Action::Wake : Action::Restart;
    }

    // Ends the pause under way now, or else the next one, at once.
    void wake() {
        if (current_)
            current_->request_stop();
        else
            woken_ = true;
    }

    // Sleeps `seconds` on `clock` unless woken first; false when `stop` ended it.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
    QCoro::Task<bool> sleep(Clock& clock, double seconds, std::stop_token stop) {
        if (stop.stop_requested()) co_return false;
        if (woken_) {
            woken_ = false;
            co_return true;
        }
        auto pause = std::make_shared<std::stop_source>();
        current_ = pause;
        bool ended = false;
        {
            std::stop_callback forward(stop, [pause] { pause->request_stop(); });
            try {
                co_await clock.sleep(Seconds(seconds), pause->get_token());
            } catch (const CancelledError&) {
                ended = stop.stop_requested();
            }
        }
        if (ended) co_return false;
        if (current_ == pause) current_.reset();
        woken_ = false;
        co_return true;
    }

private:
    std::shared_ptr<std::stop_source> current_;
    bool woken_ = false;
};

}  // namespace tz
