#include "audio/RecordingTrack.h"

#include <QFile>

#include <cmath>

namespace tz {

namespace {
// Differences below this are jitter of the capture times, not lost audio.
constexpr double kToleranceSec = 0.010;
}  // namespace

RecordingTrack::RecordingTrack(const QString& filePath, AudioFileWriter::Options options, TimePoint origin)
    : path_(filePath),
      sampleRate_(options.sampleRate),
      channels_(options.channels),
      origin_(origin),
      writer_(std::make_unique<AudioFileWriter>(filePath, options)) {}

RecordingTrack::~RecordingTrack() {
    finish();
}

void RecordingTrack::pause(TimePoint at) {
    std::lock_guard lock(mutex_);
    if (!pausedAt_) pausedAt_ = at;
}

void RecordingTrack::resume(TimePoint at) {
    std::lock_guard lock(mutex_);
    if (!pausedAt_) return;
    if (at > *pausedAt_) pausedTotal_ += at - *pausedAt_;
    pausedAt_.reset();
}

double RecordingTrack::append(const float* samples, std::size_t frames, TimePoint captureStart) {
    std::lock_guard lock(mutex_);
    if (!writer_ || finished_ || pausedAt_ || frames == 0) return 0.0;
    try {
        return writeSegment(samples, frames, captureStart);
    } catch (const AudioFileError&) {
        return 0.0;  // a failed write loses this block only; the file stays open for the next
    }
}

double RecordingTrack::writeSegment(const float* samples, std::size_t frames, TimePoint at) {
    const double rate = sampleRate_;
    const double position = std::chrono::duration<double>(at - origin_ - pausedTotal_).count() * rate;
    const double written = static_cast<double>(writer_->framesWritten());
    double diff = position - written;
    double silence = 0.0;
    if (diff > kToleranceSec * rate) {
        const auto gap = static_cast<std::size_t>(std::llround(diff));
        writer_->appendSilence(gap);
        silence = static_cast<double>(gap) / rate;
    } else if (diff < -kToleranceSec * rate) {
        // Overlaps what is already written (or lies before the origin): drop the overlap.
        const auto overlap = static_cast<std::size_t>(std::llround(-diff));
        if (overlap >= frames) return 0.0;
        samples += overlap * static_cast<std::size_t>(channels_);
        frames -= overlap;
    }
    writer_->append(samples, frames);
    hasAudio_ = true;
    return silence;
}

std::optional<QString> RecordingTrack::finish() {
    std::lock_guard lock(mutex_);
    if (finished_) return finishedPath_;
    finished_ = true;
    if (!writer_) return std::nullopt;
    bool ok = true;
    try {
        writer_->finish();
    } catch (const AudioFileError&) {
        ok = false;
    }
    writer_.reset();
    if (ok && hasAudio_) {
        finishedPath_ = path_;
    } else if (!hasAudio_) {
        QFile::remove(path_);
    } else {
        // The file could not be closed properly; keep it, it may still hold audio.
        finishedPath_ = QFile::exists(path_) ? std::optional<QString>(path_) : std::nullopt;
    }
    return finishedPath_;
}

bool RecordingTrack::hasAudio() const {
    std::lock_guard lock(mutex_);
    return hasAudio_;
}

std::size_t RecordingTrack::framesWritten() const {
    std::lock_guard lock(mutex_);
    return writer_ ? writer_->framesWritten() : 0;
}

}  // namespace tz
