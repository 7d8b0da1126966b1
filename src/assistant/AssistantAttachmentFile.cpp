/*
 * Turns a picked file into a named, typed Base64 attachment, or throws an Error with text to
 * display. The name is checked before the file is opened, and type and size are judged on the open
 * descriptor, so swapping the path afterwards cannot change what is read. The size is tested
 * twice, before and after reading.
 */
#include "assistant/AssistantAttachmentFile.h"

#include "core/TextLimit.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tz::AssistantAttachmentFile {

namespace {

const char* const kTooLarge = "The selected file is larger than 10 MB. Choose a smaller file and try again.";
const char* const kUnreadable = "The selected file could not be read.";

class Descriptor {
public:
    // Closes the file on every way out, including the throws in read(). Copying is ruled out
    // because two owners would close the same number twice.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void systemError(int error) {
    throw Error(std::strerror(error));
}

}  // namespace

AssistantMessageAttachment read(const QString& path) {
    const QString name = text::firstCharacters(QFileInfo(path).fileName().trimmed(), kMaxNameCharacters);
    if (name.isEmpty()) throw Error(kUnreadable);

    // Opened without blocking so that a pipe or a device cannot hold the read;
    // only a regular file is read, judged on what was opened.
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) systemError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) systemError(errno);
    if (!S_ISREG(st.st_mode)) throw Error(kUnreadable);
    if (st.st_size > kMaxBytes) throw Error(kTooLarge);

    QByteArray bytes;
    // One byte more than allowed, 10,000,001, shows an oversized file without reading the rest:
    // exactly 10,000,000 bytes leave room, the next read returns 0 and the file passes.
    bytes.resize(kMaxBytes + 1);
    qint64 total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            systemError(errno);
        }
        if (n == 0) break;
        total += n;
    }
    if (total > kMaxBytes) throw Error(kTooLarge);  // the file grew after its size was read
    bytes.truncate(total);

    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QString mimeType = type.isValid() && !type.isDefault() ? type.name()
                                                                  : QStringLiteral("application/octet-stream");
    return AssistantMessageAttachment{name, mimeType, QString::fromLatin1(bytes.toBase64())};
}

}  // namespace tz::AssistantAttachmentFile
