/*
 * Places captured blocks in an audio file by their capture time and leaves the writing to the
 * recording's writer. append() moves a block's time back by the pauses so far and queues it;
 * State::write() later compares that place with the frames already written, then fills a gap with
 * silence or cuts an overlap. One mutex guards the pause and finish state, while the file lives in
 * State, which queued work shares. After finish() further blocks are ignored.
 */
#include "audio/RecordingTrack.h"

#include "core/Log.h"

#include <QFile>

#include <cmath>

namespace tz {

TZ_LOGGING_CATEGORY(lcRecordingTrack, "recording-track")

namespace {
// Differences below this are jitter of the capture times, not lost audio.
constexpr double kToleranceSec = 0.010;
}  // namespace

RecordingTrack::RecordingTrack(const QString& filePath, AudioFileWriter::Options options, TimePoint origin,
                               std::shared_ptr<RecordingWriter> writer)
    : writer_(writer ? std::move(writer) : std::make_shared<RecordingWriter>()),
      state_(std::make_shared<State>()),
      path_(filePath),
      channels_(options.channels) {
    options.fragmented = true;
    state_->path = filePath;
    state_->sampleRate = options.sampleRate;
    state_->channels = options.channels;
    state_->writer = writer_.get();
    state_->origin = origin;
    state_->file = std::make_unique<AudioFileWriter>(filePath, options);
    // Captures state_ and not the track itself, so a block written late never reaches into a
    // destroyed track.
    target_ = std::make_shared<RecordingWriter::BlockWriter>(
        [state = state_](const float* samples, std::size_t frames, TimePoint at) { state->write(samples, frames, at); });
}

RecordingTrack::~RecordingTrack() {
    finish();
}

void RecordingTrack::setOnSilence(std::function<void(double)> callback) {
    // Set before the first block; the writer thread reads it after the queue's lock.
    writer_->runAndWait([state = state_, callback = std::move(callback)] { state->onSilence = callback; },
                        std::chrono::seconds(5));
}

void RecordingTrack::pause(TimePoint at) {
    std::lock_guard lock(mutex_);
    // A repeated pause keeps the first time, so the whole span up to resume() is left out.
    if (!pausedAt_) pausedAt_ = at;
}

void RecordingTrack::resume(TimePoint at) {
    std::lock_guard lock(mutex_);
    if (!pausedAt_) return;
    // A resume stamped before its pause adds nothing; the total never shrinks, which would push
    // later blocks too far along the file.
    if (at > *pausedAt_) pausedTotal_ += at - *pausedAt_;
    pausedAt_.reset();
}

void RecordingTrack::append(const float* samples, std::size_t frames, TimePoint captureStart,
                            double lostSecondsBefore) {
    std::lock_guard lock(mutex_);
    if (finished_ || pausedAt_ || frames == 0 || !samples) return;
    if (lostSecondsBefore > 0) writer_->reportLostAudio(this, lostSecondsBefore);
    // Placed on the recording's timeline now, so a later pause cannot move it.
    const TimePoint at = captureStart - pausedTotal_;
    writer_->submitBlock(target_, samples, frames * static_cast<std::size_t>(channels_), frames, at,
                         state_->sampleRate);
}

void RecordingTrack::State::write(const float* samples, std::size_t frames, TimePoint at) {
    if (!file) return;
    try {
        const double rate = sampleRate;
        // At 48000 Hz, a block captured 2 s after the origin with 1024 priming frames belongs at
        // frame 96000 - 1024 = 94976.
        const double position = std::chrono::duration<double>(at - origin).count() * rate -
                                static_cast<double>(file->primingFrames());
        const double written = static_cast<double>(file->framesWritten());
        const double diff = position - written;
        // The tolerance is 480 frames at 48 kHz. A block 2000 frames ahead gets that much silence
        // before it, one 300 ahead is appended directly. The place is worked out from the origin
        // each time, so small differences that add up are corrected once they pass the limit.
        if (diff > kToleranceSec * rate) {
            const auto gap = static_cast<std::size_t>(std::llround(diff));
            file->appendSilence(gap);
            if (onSilence) onSilence(static_cast<double>(gap) / rate);
        } else if (diff < -kToleranceSec * rate) {
            // Overlaps what is already written (or lies before the origin): drop the overlap.
            const auto overlap = static_cast<std::size_t>(std::llround(-diff));
            // A block that lies wholly in written audio is skipped. Otherwise its head goes: 600
            // frames of overlap leave 424 of 1024.
            if (overlap >= frames) return;
            // Samples are interleaved, so the pointer moves by frames times channels.
            samples += overlap * static_cast<std::size_t>(channels);
            frames -= overlap;
        }
        // Set before the append, so closing keeps the file even if this block fails.
        hasAudio = true;
        // An append that returns without an error is no proof of a disk write; only a grown byte
        // count is reported as success.
        const std::size_t committed = file->bytesCommitted();
        file->append(samples, frames);
        framesWritten = file->framesWritten();
        if (file->bytesCommitted() > committed) writer->reportSuccess();  // the disk took a fragment again
    } catch (const AudioFileError& e) {
        // This block is lost; the file stays open for the next one.
        framesWritten = file->framesWritten();
        writer->reportFailure(QString::fromStdString(e.what()));
    }
}

std::optional<QString> RecordingTrack::finish(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit finish(), gets the first answer
    // and closes nothing again.
    if (finished_) return finishedPath_;
    finished_ = true;
    // Shares ownership of the state, so a close that outlasts the limit still works on live data.
    auto close = [state = state_] {
        if (!state->file) return;
        try {
            state->file->finish();
        } catch (const AudioFileError& e) {
            // The fragments written before stay readable.
            state->writer->reportFailure(QString::fromStdString(e.what()));
        }
        state->file.reset();
        // A track that never got a block leaves no file, and finish() then returns no path.
        if (!state->hasAudio) QFile::remove(state->path);
    };
    const bool closed = writer_->runAndWait(std::move(close), limit);
    if (!closed) qCWarning(lcRecordingTrack, "closing a recording track did not finish in time");
    if (state_->hasAudio && QFile::exists(path_)) finishedPath_ = path_;
    return finishedPath_;
}

}  // namespace tz
