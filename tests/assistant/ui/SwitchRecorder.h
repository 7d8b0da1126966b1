#pragma once

#include "assistant/ui/AskVoiceRecorder.h"

#include <optional>

namespace tz::test {

// A recorder that records nothing: the test says whether it runs (for tests
// whose subject is not the dictation itself).
class SwitchRecorder final : public AskVoiceRecorder {
public:
    bool isRecording() const override { return recording; }
    int elapsedSec() const override { return 0; }
    double level() const override { return 0; }
    void start() override { set(true); }
    std::optional<QString> stop() override {
        set(false);
        return std::nullopt;
    }
    void discard() override { set(false); }
    void set(bool on) {
        recording = on;
        emit changed();
    }
    bool recording = false;
};

}  // namespace tz::test
