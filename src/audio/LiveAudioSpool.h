#pragma once

#include <QString>
#include <QUuid>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tz {

// Keeps the whole live mix of a recording on disk ("live-mix-spool-<UUID>.pcm":
// raw little-endian 32-bit floats, 16 kHz mono) so that it can be read back at
// the end without holding hours of samples in memory. Samples reach the file in
// batches of at least one second. The first failed write breaks the spool for
// good. No lock: one owner calls it from one thread at a time.
class LiveAudioSpool final {
public:
    static constexpr std::size_t kFlushSamples = 16000;
    // Six hours at 16 kHz: the read-back cap of the live transcription.
    static constexpr std::size_t kDefaultReadCap = 345600000;

    // Creates (or replaces) the spool file in `directory`; nothing when it
    // cannot be opened for writing (logged).
    static std::unique_ptr<LiveAudioSpool> create(const QUuid& sessionId, const QString& directory);
    ~LiveAudioSpool();  // closes the file but leaves it; closeAndDelete() removes it

    LiveAudioSpool(const LiveAudioSpool&) = delete;
    LiveAudioSpool& operator=(const LiveAudioSpool&) = delete;

    QString filePath() const { return path_; }
    std::size_t totalSamples() const { return totalSamples_; }
    bool isBroken() const { return broken_; }

    void append(const std::vector<float>& samples);
    void append(const float* samples, std::size_t count);
    void flush();
    // Everything appended so far, or nothing when the spool is empty, broken,
    // longer than `maxSamples` or unreadable.
    std::optional<std::vector<float>> readAll(std::size_t maxSamples = kDefaultReadCap);
    // Drops what is pending, closes and removes the file.
    void closeAndDelete();

    // Removes every "live-mix-spool-" file in `directory`.
    static void sweepStaleFiles(const QString& directory);

    static QString fileNameFor(const QUuid& sessionId);

private:
    LiveAudioSpool(QString path, int fd);

    QString path_;
    int fd_ = -1;
    std::vector<float> pending_;
    std::size_t totalSamples_ = 0;
    bool broken_ = false;
};

}  // namespace tz
