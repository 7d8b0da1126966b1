/*
 * Turns a path the user chose into a message attachment, or throws a std::runtime_error whose text
 * can be shown. The checks run from cheap to costly: the name, the kind of file, its reported
 * size, and last the bytes really read.
 */
#include "assistant/ui/ConversationAttachmentFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <stdexcept>

namespace tz {

namespace {
const char* kTooLarge = "The selected file is larger than 10 MB. Choose a smaller file and try again.";
const char* kUnreadable = "The selected file could not be read.";
}  // namespace

AssistantMessageAttachment readConversationAttachment(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName().trimmed();
    if (name.isEmpty()) throw std::runtime_error(kUnreadable);
    // Links are followed to what they name; only a regular file is read.
    if (!info.exists() || !QFileInfo(info.canonicalFilePath()).isFile()) throw std::runtime_error(kUnreadable);
    if (info.size() > kConversationAttachmentLimit) throw std::runtime_error(kTooLarge);
    QFile file(info.canonicalFilePath());
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    // One byte past the limit is asked for, so a file that grew after the size check is still
    // caught: 10,000,000 bytes pass, 10,000,001 do not.
    const QByteArray data = file.read(kConversationAttachmentLimit + 1);
    if (file.error() != QFileDevice::NoError) throw std::runtime_error(file.errorString().toStdString());
    if (data.size() > kConversationAttachmentLimit) throw std::runtime_error(kTooLarge);
    // Only the extension of the chosen name counts, so a link is typed by its own name, not by its
    // target's or by the contents.
    const QString mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    return AssistantMessageAttachment{name.left(180),
                                      mime.isEmpty() || mime == QLatin1String("application/octet-stream")
                                          ? QStringLiteral("application/octet-stream")
                                          : mime,
                                      QString::fromLatin1(data.toBase64())};
}

}  // namespace tz
