/*
 * Live-mix samples are appended to a spool file as 16-bit values, and a range of that file is
 * later read back and encoded for upload. Everything that changes the spool runs as a job on one
 * serial queue, so the descriptor, frame count and flags need no lock. encodeRange() first asks
 * that queue for the current end, then reads the file through its own descriptor on a separate
 * worker, so appends go on meanwhile. A failed write or giveWay() ends the spool for good; later
 * appends are then ignored.
 */
#include "audio/CoachAudioBuffer.h"

#include "audio/AudioFileWriter.h"
#include "core/Log.h"
#include "core/PosixIo.h"
#include "core/SerialQueue.h"
#include "core/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TZ_LOGGING_CATEGORY(lcCoachAudio, "coach-audio")

namespace tz {

namespace {

const char* const kSpoolPrefix = "coach-live-mix-";
const char* const kUploadPrefix = "coach-upload-";

const char* textFor(CoachAudioBufferError::Kind kind) {
    switch (kind) {
        case CoachAudioBufferError::Kind::NotEnoughAudio:
            return "Tavi hasn't captured enough of the call yet.";
        case CoachAudioBufferError::Kind::EncodingFailed:
            return "Could not prepare the call audio for transcription.";
    }
    return "";
}

[[noreturn]] void failSpool(const QString& path, const char* what, int error) {
    throw AudioFileError("Could not read the call audio " + path.toStdString() + ": " + what + " (" +
                         std::strerror(error) + ")");
}

}  // namespace

// The spool's state, shared with the jobs queued for it; the jobs never hold the
// buffer itself, so the buffer always ends on its owner's thread.
struct CoachAudioBuffer::Spool {
    QString path;
    int fd = -1;
    std::int64_t frames = 0;  // grows only after a write returned
    bool closed = false;
    bool released = false;  // the buffer is gone: queued work is skipped
    // Runs when the buffer and the last job have let go of the spool, so no queued job can find
    // the descriptor closed under it.
    ~Spool() {
        if (fd >= 0) ::close(fd);
    }
};

CoachAudioBufferError::CoachAudioBufferError(Kind kind) : std::runtime_error(textFor(kind)), kind_(kind) {}

std::int16_t CoachAudioBuffer::toInt16(float sample) {
    if (std::isnan(sample)) return 0;
    if (sample >= 1.0f) return 32767;
    // The scale is symmetric: -1.0 and anything below give -32767, not -32768, and 0.5 gives
    // 16384. Not-a-number is handled first because lround has no defined result for it.
    return static_cast<std::int16_t>(std::lround(double(std::max(sample, -1.0f)) * 32767.0));
}

std::shared_ptr<CoachAudioBuffer> CoachAudioBuffer::create(const QUuid& sessionId) {
    const QString name =
        QString::fromLatin1(kSpoolPrefix) + sessionId.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".pcm");
    QString path;
    int fd = -1;
    // A temp folder that cannot be had counts like a failed open: both leave fd at -1 and end in
    // the null result below.
    try {
        path = QDir(TempRoot::path()).filePath(name);
        const QByteArray file = QFile::encodeName(path);
        // O_TRUNC drops what an earlier spool of the same session left, so frame 0 is byte 0 of
        // the file. O_NOFOLLOW makes the open fail when the name is a symbolic link, and 0600
        // keeps the audio readable by its owner only.
        fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    } catch (const std::exception&) {
        fd = -1;
    }
    if (fd < 0) {
        qCCritical(lcCoachAudio, "coach buffer: could not open %s for writing", qUtf8Printable(name));
        return nullptr;
    }
    auto spool = std::make_shared<Spool>();
    spool->path = path;
    spool->fd = fd;
    return std::shared_ptr<CoachAudioBuffer>(new CoachAudioBuffer(std::move(spool)));
}

CoachAudioBuffer::CoachAudioBuffer(std::shared_ptr<Spool> spool)
    : path_(spool->path),
      spool_(std::move(spool)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("team.zorvik.coach-audio-buffer"))) {}

// Leaves the file on disk: only closeAndDelete(), giveUp() or a later sweep removes it.
CoachAudioBuffer::~CoachAudioBuffer() {
    queue_->post([spool = spool_] { spool->released = true; });
    queue_.reset();  // the queued work finds the buffer released; then the thread ends
}

void CoachAudioBuffer::append(const std::vector<float>& samples) {
    if (samples.empty()) return;
    // The job takes its own copy of the samples because it may run after the caller's vector is
    // gone.
    queue_->post([spool = spool_, samples] {
        if (spool->released || spool->fd < 0 || spool->closed) return;
        static_assert(std::endian::native == std::endian::little);
        std::vector<std::int16_t> values(samples.size());
        std::transform(samples.begin(), samples.end(), values.begin(), toInt16);
        const int error =
            writeAll(spool->fd, reinterpret_cast<const char*>(values.data()), values.size() * sizeof(std::int16_t));
        if (error == 0) {
            // Counted only after the whole block is written, so an end taken from totalFrames()
            // does not reach into a half-written block.
            spool->frames += static_cast<std::int64_t>(values.size());
            return;
        }
        // The coach's copy is the least valuable audio of the meeting: on a full
        // disk its space goes back to the recording's tracks.
        qCCritical(lcCoachAudio, "coach buffer: write failed (%s) — no further audio buffered, spool removed",
                   std::strerror(error));
        giveUp(*spool);
    });
}

// Both closing and removing are needed to free the space, since an unlinked file keeps its blocks
// while a descriptor is open. With frames at 0, encodeRange() then answers NotEnoughAudio for any
// start. Runs on the buffer's queue.
void CoachAudioBuffer::giveUp(Spool& spool) {
    spool.closed = true;
    if (spool.fd >= 0) ::close(spool.fd);
    spool.fd = -1;
    spool.frames = 0;
    QFile::remove(spool.path);
}

void CoachAudioBuffer::giveWay() {
    queue_->post([spool = spool_] {
        if (spool->released || spool->closed) return;
        qCCritical(lcCoachAudio, "coach buffer: the recording cannot be written — spool removed to make room");
        giveUp(*spool);
    });
}

std::int64_t CoachAudioBuffer::totalFrames() const {
    std::int64_t frames = 0;
    // The job writes to a local by reference; drain() below keeps this call from returning before
    // the job has run.
    queue_->post([spool = spool_, &frames] { frames = spool->frames; });
    queue_->drain();
    return frames;
}

void CoachAudioBuffer::closeAndDelete() {
    // Queued behind the appends already posted, which are still written first; those posted later
    // see closed and return.
    queue_->post([spool = spool_] {
        spool->closed = true;
        if (spool->fd >= 0) {
            ::close(spool->fd);
            spool->fd = -1;
        }
        QFile::remove(spool->path);
    });
}

QCoro::Task<CoachAudioBuffer::EncodedRange> CoachAudioBuffer::encodeRange(std::int64_t startFrame) {
    // Blocks the caller until the queued appends are written. The end is fixed here, so audio that
    // arrives during the encoding belongs to the next range. A start equal to the end is an empty
    // range and is refused.
    const std::int64_t end = totalFrames();
    if (startFrame < 0 || startFrame >= end) throw CoachAudioBufferError(CoachAudioBufferError::Kind::NotEnoughAudio);
    // The encoding gets only the spool's path and the range, never the buffer.
    SerialQueue worker(QStringLiteral("team.zorvik.coach-audio-encode"));
    auto job = [spool = path_, startFrame, end] { return encodeFile(spool, startFrame, end); };
    co_return co_await worker.run(std::move(job));
}

CoachAudioBuffer::EncodedRange CoachAudioBuffer::encodeFile(const QString& spool, std::int64_t start,
                                                            std::int64_t end) {
    const QByteArray file = QFile::encodeName(spool);
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) failSpool(spool, "cannot open it", errno);
    // Closes the descriptor on every way out, also when the writer throws in the middle of the
    // loop.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A frame is one 16-bit sample, so frame 16000 starts at byte 32000.
    if (::lseek(fd, static_cast<off_t>(start * 2), SEEK_SET) < 0) failSpool(spool, "cannot seek", errno);

    const QString upload =
        QDir(TempRoot::path())
            .filePath(QString::fromLatin1(kUploadPrefix) +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a"));
    AudioFileWriter writer(upload, {kSampleRate, 1, 32000});
    std::vector<std::int16_t> values(static_cast<std::size_t>(kReadFrames));
    std::vector<float> samples(values.size());
    std::int64_t remaining = end - start;
    while (remaining > 0) {
        const std::int64_t ask = std::min(remaining, kReadFrames);
        const std::size_t wantBytes = static_cast<std::size_t>(ask) * 2;
        std::size_t gotBytes = 0;
        auto* bytes = reinterpret_cast<char*>(values.data());
        // read() may return less than asked, even half a sample. Filling the block first keeps the
        // next one starting on a sample boundary; only at the end of the file does a block stay
        // short.
        while (gotBytes < wantBytes) {
            const ssize_t n = ::read(fd, bytes + gotBytes, wantBytes - gotBytes);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                writer.abandon();
                failSpool(spool, "cannot read it", errno);
            }
            if (n == 0) break;
            gotBytes += static_cast<std::size_t>(n);
        }
        const std::int64_t frames = static_cast<std::int64_t>(gotBytes / 2);
        if (frames == 0) break;
        // The inverse of toInt16(): 32767 becomes 1.0 again.
        for (std::int64_t i = 0; i < frames; ++i) samples[std::size_t(i)] = float(values[std::size_t(i)]) / 32767.0f;
        writer.append(samples.data(), static_cast<std::size_t>(frames));
        remaining -= frames;
        if (frames < ask) break;
    }
    // What was really read, which is less than the range when the file ended early.
    const std::int64_t written = (end - start) - remaining;
    if (written == 0) {
        writer.abandon();
        QFile::remove(upload);
        throw CoachAudioBufferError(CoachAudioBufferError::Kind::NotEnoughAudio);
    }
    writer.finish();
    EncodedRange range;
    range.url = upload;
    // Rounded up to whole seconds: 16000 frames give 1, 16001 give 2.
    range.durationSec = static_cast<int>(std::max<std::int64_t>(1, (written + kSampleRate - 1) / kSampleRate));
    // Based on the frames read rather than the range asked for, so a caller that continues from
    // here neither skips nor repeats audio.
    range.endFrame = start + written;
    return range;
}

// Goes by the file name alone and would also remove the files of a buffer or upload still in use,
// so it must run while there are none.
void CoachAudioBuffer::sweepStaleFiles() {
    QString root;
    try {
        root = TempRoot::path();
    } catch (const std::exception&) {
        return;
    }
    const QDir dir(root);
    const QStringList names =
        dir.entryList({QString::fromLatin1(kSpoolPrefix) + "*", QString::fromLatin1(kUploadPrefix) + "*"},
                      QDir::Files | QDir::System | QDir::Hidden | QDir::CaseSensitive);
    for (const QString& name : names) QFile::remove(dir.filePath(name));
}

}  // namespace tz
