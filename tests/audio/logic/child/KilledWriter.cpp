// Writes a fragmented track of a 440 Hz tone and then waits to be killed:
//   tz_audio_killed_writer <file> <seconds>
// Prints "written" once the given seconds of audio went to the writer.
#include "audio/AudioFileWriter.h"

#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int rate = 48000;
    tz::AudioFileWriter writer(QString::fromLocal8Bit(argv[1]), {rate, 1, 64000, true});
    const double seconds = std::atof(argv[2]);
    std::vector<float> block(960);
    std::size_t n = 0;
    for (std::size_t written = 0; written < std::size_t(seconds * rate); written += block.size()) {
        for (float& s : block) s = 0.4f * float(std::sin(2 * std::numbers::pi * 440.0 * double(n++) / rate));
        writer.append(block.data(), block.size());
    }
    std::printf("written\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
