#pragma once

#include "platform/KeyWatcher.h"
#include "platform/linux/OwnInputMarks.h"

#include <memory>

namespace tz::platform {

// Key watching over XInput2 raw events selected on the root window (they reach
// us whatever window has the focus, password fields included), on a thread of
// its own. Taken keys are passive grabs of the root window; a press we took is
// told apart by the core key event the grab delivers to us for it. The grab
// holds the keyboard still until the press is kept or given back, so keys
// typed right after it are neither taken nor put before it, and a press given
// back is the press itself (a synthesized one would not reach the program
// while the key is still down).
class XInputKeyWatcher final : public KeyWatcher {
public:
    explicit XInputKeyWatcher(std::shared_ptr<OwnInputMarks> marks);
    ~XInputKeyWatcher() override;

    bool start(std::function<void(const WatchedKey&)> handler) override;
    void stop() override;
    bool isRunning() const override;
    void setTakenKeys(QList<quint32> keycodes) override;
    bool keep(quint32 press) override;
    bool replay(quint32 press) override;
    quint32 keycodeFor(quint32 keysym) const override;
    quint64 activeWindow() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tz::platform
