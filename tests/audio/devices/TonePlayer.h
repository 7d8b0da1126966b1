#pragma once

#include <QByteArray>
#include <QStringList>

#include <utility>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace tz::test {

// Plays float signals (48 kHz mono) into sound server sinks through real
// playback streams, all of them starting at the same moment.
class TonePlayer {
public:
    TonePlayer();
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // Starts every signal together; returns once they play. Throws on failure.
    void play(const std::vector<std::pair<QByteArray, std::vector<float>>>& outputs);

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    struct Feed {
        std::vector<float> samples;
        std::size_t offset = 0;
    };
    std::vector<pa_stream*> streams_;
    std::vector<Feed*> feeds_;
};

// Runs `pactl` with the arguments; returns its output (trimmed); throws when it fails.
QByteArray pactl(const QStringList& args);

}  // namespace tz::test
