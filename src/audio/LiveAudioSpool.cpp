/*
 * Collects float samples in memory, writes them to one file through a descriptor the object owns,
 * and loads them back on request. append() fills pending_ and calls flush() once the batch is
 * large enough; readAll() flushes first, then reads through a second, read-only descriptor. Once
 * fd_ is closed, by a failed write or by closeAndDelete(), further appends are ignored.
 */
#include "audio/LiveAudioSpool.h"

#include "core/Log.h"
#include "core/PosixIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TZ_LOGGING_CATEGORY(lcLiveSpool, "live-spool")

namespace tz {

namespace {

const char* const kPrefix = "live-mix-spool-";

}  // namespace

QString LiveAudioSpool::fileNameFor(const QUuid& sessionId) {
    return QString::fromLatin1(kPrefix) + sessionId.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".pcm");
}

std::unique_ptr<LiveAudioSpool> LiveAudioSpool::create(const QUuid& sessionId, const QString& directory) {
    const QString path = QDir(directory).filePath(fileNameFor(sessionId));
    const QByteArray file = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, so truncation cannot hit a
    // file elsewhere; 0600 keeps a new file private to its owner.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qCCritical(lcLiveSpool, "live spool: could not open %s for writing", qUtf8Printable(fileNameFor(sessionId)));
        return nullptr;
    }
    return std::unique_ptr<LiveAudioSpool>(new LiveAudioSpool(path, fd));
}

LiveAudioSpool::LiveAudioSpool(QString path, int fd) : path_(std::move(path)), fd_(fd) {
    pending_.reserve(kFlushSamples);
}

// Samples still pending are not written here; call flush() first if the file must hold them.
LiveAudioSpool::~LiveAudioSpool() {
    if (fd_ >= 0) ::close(fd_);
}

void LiveAudioSpool::append(const std::vector<float>& samples) {
    append(samples.data(), samples.size());
}

void LiveAudioSpool::append(const float* samples, std::size_t count) {
    if (count == 0 || broken_ || fd_ < 0) return;
    pending_.insert(pending_.end(), samples, samples + count);
    totalSamples_ += count;
    // The whole batch goes out, not just kFlushSamples: chunks of 3,200 samples trigger a write at
    // the fifth, 15,000 pending plus 3,200 writes 18,200.
    if (pending_.size() >= kFlushSamples) flush();
}

void LiveAudioSpool::flush() {
    if (pending_.empty() || broken_ || fd_ < 0) return;
    // The file format is little-endian floats: this machine's own order.
    static_assert(std::endian::native == std::endian::little);
    const int error = writeAll(fd_, reinterpret_cast<const char*>(pending_.data()), pending_.size() * sizeof(float));
    if (error == 0) {
        pending_.clear();  // keeps its storage
        return;
    }
    qCCritical(lcLiveSpool, "live spool: write failed (%s) — dropping the on-disk mix", std::strerror(error));
    // totalSamples_ keeps counting the lost batch, so readAll() must test broken_ before it relies
    // on that number.
    broken_ = true;
    ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

std::optional<std::vector<float>> LiveAudioSpool::readAll(std::size_t maxSamples) {
    flush();
    if (broken_) return std::nullopt;
    const std::size_t onDisk = totalSamples_ - pending_.size();
    if (onDisk == 0) return std::nullopt;
    // Checked before anything is allocated: the default cap already means about 1.38 GB of floats.
    if (onDisk > maxSamples) {
        qCInfo(lcLiveSpool, "live spool: %zu samples exceeds the %zu-sample read cap — skipping the in-memory read",
               onDisk, maxSamples);
        return std::nullopt;
    }
    const QByteArray file = QFile::encodeName(path_);
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        qCCritical(lcLiveSpool, "live spool: read failed (%s)", std::strerror(error));
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(info.st_size);
    if (length < sizeof(float)) {
        ::close(fd);
        return std::nullopt;
    }
    // Takes whole samples only, and no more than were counted: a 10-byte file gives at most 2.
    const std::size_t count = std::min(length / sizeof(float), onDisk);
    std::vector<float> samples(count);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
        std::memcpy(samples.data(), map, count * sizeof(float));
        ::munmap(map, length);
    } else {
        std::size_t done = 0;
        auto* bytes = reinterpret_cast<char*>(samples.data());
        while (done < count * sizeof(float)) {
            const ssize_t n = ::pread(fd, bytes + done, count * sizeof(float) - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended early; errno is not set then, so EIO stands in.
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                ::close(fd);
                qCCritical(lcLiveSpool, "live spool: read failed (%s)", std::strerror(error));
                return std::nullopt;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return samples;
}

void LiveAudioSpool::closeAndDelete() {
    pending_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        // Keeps the destructor from closing the descriptor a second time.
        fd_ = -1;
    }
    QFile::remove(path_);
}

// Matches by name alone, so a spool still in use would go too: run it before create() in that
// directory.
void LiveAudioSpool::sweepStaleFiles(const QString& directory) {
    const QStringList names = QDir(directory).entryList(
        {QString::fromLatin1(kPrefix) + "*"}, QDir::Files | QDir::System | QDir::Hidden | QDir::CaseSensitive);
    for (const QString& name : names) QFile::remove(QDir(directory).filePath(name));
}

}  // namespace tz
