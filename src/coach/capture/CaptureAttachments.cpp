/*
 * Turns a picture or a file into the base64 form that an assistant message carries, within size
 * limits. encodeJPEG() reports failure with an empty result, while prepareFile() throws an
 * AttachmentError with text for the user.
 */
#include "coach/capture/CaptureAttachments.h"

#include <QBuffer>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tz::CaptureAttachments {

namespace {

QString tooLargeText() {
    return QStringLiteral("The selected file is larger than 10 MB. Choose a smaller file and try again.");
}
QString invalidFileText() { return QStringLiteral("The selected file could not be read."); }

// Call it right after the failing system call, before anything else can change errno. The text is
// built before unwinding closes the file.
[[noreturn]] void failWithErrno() {
    throw AttachmentError(AttachmentError::Kind::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

std::optional<AssistantMessageImage> encodeJPEG(const QImage& image, const QRect& crop, qint64 maxBytes) {
    // A crop reaching past the picture is cut to it: (-10, -10) with size 50 by 50 becomes (0, 0)
    // with size 40 by 40.
    const QRect area = crop.intersected(image.rect());
    if (area.isEmpty()) return std::nullopt;
    QImage picture = image.copy(area);
    if (picture.isNull()) return std::nullopt;

    const int longest = std::max(picture.width(), picture.height());
    if (longest > kMaxImageSide) {
        // Both sides shrink by one factor and are rounded down. At a factor of 0.25 a strip 3
        // pixels high would become 0, so each side is kept at 1 or more.
        const double factor = double(kMaxImageSide) / longest;
        const int w = std::max(1, int(picture.width() * factor));
        const int h = std::max(1, int(picture.height() * factor));
        const QImage scaled = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!scaled.isNull()) picture = scaled;
    }

    // Tries the best quality first and returns the first result that fits. If even 40 is too
    // large, there is no picture.
    for (const int quality : {80, 60, 40}) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "JPEG", quality) || data.isEmpty()) continue;
        // The limit applies to the JPEG bytes; base64 makes them a third longer, so 300,000 bytes
        // become 400,000 characters.
        if (data.size() > maxBytes) continue;
        AssistantMessageImage result;
        result.mimeType = QStringLiteral("image/jpeg");
        result.dataBase64 = QString::fromLatin1(data.toBase64());
        result.width = picture.width();
        result.height = picture.height();
        return result;
    }
    return std::nullopt;
}

AssistantMessageAttachment prepareFile(const QString& path) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang before the type check
    // below could reject it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) failWithErrno();
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    // Checks the open descriptor rather than the path, so the type and size belong to the very
    // file that is read.
    if (::fstat(fd, &info) != 0) failWithErrno();
    // A device, a pipe or a folder is never read.
    if (!S_ISREG(info.st_mode)) throw AttachmentError(AttachmentError::Kind::InvalidFile, invalidFileText());
    if (info.st_size > kMaxFileBytes) throw AttachmentError(AttachmentError::Kind::TooLarge, tooLargeText());

    // The file may grow between the size check and the read: read at most one byte past the limit.
    QByteArray data(kMaxFileBytes + 1, Qt::Uninitialized);
    qint64 got = 0;
    // One read may return less than asked for, so it repeats until the end of the file or a full
    // buffer. An interrupted call is simply tried again.
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            failWithErrno();
        }
        if (n == 0) break;
        got += n;
    }
    if (got > kMaxFileBytes) throw AttachmentError(AttachmentError::Kind::TooLarge, tooLargeText());
    data.truncate(got);

    const QString name = QFileInfo(path).fileName().trimmed();
    if (name.isEmpty()) throw AttachmentError(AttachmentError::Kind::InvalidFile, invalidFileText());

    // Goes by the file name's extension alone, without looking at the contents. An unknown
    // extension gives the general binary type.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    AssistantMessageAttachment attachment;
    QString shortName = name.left(kMaxFileNameLength);
    if (shortName.size() < name.size() && shortName.back().isHighSurrogate()) shortName.chop(1);  // no half character
    attachment.fileName = shortName;
    attachment.mimeType = type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
    attachment.dataBase64 = QString::fromLatin1(data.toBase64());
    return attachment;
}

}  // namespace tz::CaptureAttachments
