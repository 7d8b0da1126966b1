/*
 * Writes files of chosen sizes and kinds into a temporary folder and checks what
 * readConversationAttachment returns or throws for them. The single test moves from accepted
 * files, past the size limit, to paths that must be refused, and ends with a link to the first
 * file, so note.png has to stay in place throughout.
 */
#include "assistant/ui/ConversationAttachmentFile.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tz::test {
namespace {

// Returns the path so that a call can be nested inside the read under test. The QFile closes when
// the function returns, so the bytes are written out before the reader opens the file.
QString write(const QString& path, qint64 size) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(size, 'a'));
    return path;
}

TEST(ConversationAttachmentFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    const auto a = readConversationAttachment(write(dir.file("note.png"), 3));
    EXPECT_EQ(a.fileName, "note.png");
    EXPECT_EQ(a.mimeType, "image/png");
    // The file holds "aaa", and three bytes make exactly four base64 characters without padding.
    EXPECT_EQ(a.dataBase64, "YWFh");
    EXPECT_EQ(readConversationAttachment(write(dir.file("blob.zzqq"), 1)).mimeType, "application/octet-stream");
    const QString longName = QString(200, 'n') + ".txt";
    // The name has 204 characters, 200 plus ".txt", and is expected back cut to 180.
    EXPECT_EQ(readConversationAttachment(write(dir.file(longName), 1)).fileName.size(), 180);
    // Exactly the limit is accepted, one byte more is not.
    EXPECT_NO_THROW(readConversationAttachment(write(dir.file("limit.bin"), kConversationAttachmentLimit)));
    const QString tooLarge = "The selected file is larger than 10 MB. Choose a smaller file and try again.";
    try {
        readConversationAttachment(write(dir.file("big.bin"), kConversationAttachmentLimit + 1));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString(e.what()), tooLarge);
    }
    // A folder and a pipe are refused without reading (a pipe would block forever).
    QDir(dir.path()).mkdir("folder");
    const QString fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString& path : {dir.file("folder"), fifo, dir.file("missing.txt")}) {
        try {
            readConversationAttachment(path);
            ADD_FAILURE() << path.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString(e.what()), "The selected file could not be read.");
        }
    }
    // A link to a regular file is read as that file.
    QFile::link(dir.file("note.png"), dir.file("link.png"));
    EXPECT_EQ(readConversationAttachment(dir.file("link.png")).dataBase64, "YWFh");
}

}  // namespace
}  // namespace tz::test
