/*
 * Checks how a chosen file becomes a message attachment and how a preview picture is fetched and
 * decoded. The file tests write real entries into a temporary directory and read them back,
 * comparing name, type, Base64 content or error text. The picture tests serve generated PNGs and
 * unsuitable replies from a loopback server, and also call the decoder directly. Both halves probe
 * their size limits through the constants of the classes under test.
 */
#include "assistant/AssistantAttachmentFile.h"
#include "assistant/AssistantPreviewImage.h"

#include "core/Cancellation.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <sys/stat.h>

namespace tz::test {
namespace {

// The assertion needs a void function and leaves only this helper when it fails. The file is
// flushed and closed when it goes out of scope, before the caller reads it.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Returns the message of a refused read, or an empty string when the file was accepted.
std::string readError(const QString& path) {
    try {
        AssistantAttachmentFile::read(path);
    } catch (const AssistantAttachmentFile::Error& e) {
        return e.what();
    }
    return "";
}

TEST(AttachmentFile, ReadsRegularFilesWithinTheLimit) {
    TempDir dir;
    write(dir.file("  report.pdf"), "%PDF-1.4 x");
    const AssistantMessageAttachment pdf = AssistantAttachmentFile::read(dir.file("  report.pdf"));
    // The leading spaces of the name on disk are removed.
    EXPECT_EQ(pdf.fileName, "report.pdf");
    EXPECT_EQ(pdf.mimeType, "application/pdf");
    EXPECT_EQ(QByteArray::fromBase64(pdf.dataBase64.toLatin1()), "%PDF-1.4 x");

    // The name has 204 characters and is cut to 180, which loses the extension. The type is still
    // text/plain, so it must be found from the uncut name. An empty file is accepted and gives
    // empty data.
    const QString longName = QString(200, 'n') + ".txt";
    write(dir.file(longName), "");
    const auto cut = AssistantAttachmentFile::read(dir.file(longName));
    EXPECT_EQ(cut.fileName, QString(180, 'n'));
    EXPECT_EQ(cut.mimeType, "text/plain");
    EXPECT_EQ(cut.dataBase64, "");

    write(dir.file("blob.zzqq"), "x");
    EXPECT_EQ(AssistantAttachmentFile::read(dir.file("blob.zzqq")).mimeType, "application/octet-stream");

    // A link to a regular file is that file.
    ASSERT_TRUE(QFile::link(dir.file("blob.zzqq"), dir.file("link.bin")));
    // This is "x" in Base64, the content of the link's target.
    EXPECT_EQ(AssistantAttachmentFile::read(dir.file("link.bin")).dataBase64, "eA==");

    // Exactly the limit is fine, one byte more is not.
    QFile big(dir.file("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(AssistantAttachmentFile::kMaxBytes));
    big.close();
    EXPECT_EQ(readError(dir.file("big.bin")), "");
    // Resizing works by name on the closed file, so no 10 MB have to be written.
    ASSERT_TRUE(big.resize(AssistantAttachmentFile::kMaxBytes + 1));
    EXPECT_EQ(readError(dir.file("big.bin")),
              "The selected file is larger than 10 MB. Choose a smaller file and try again.");
}

// Covers entries that can be opened but have no fixed content: a pipe could block the reader and a
// device such as /dev/zero never ends.
TEST(AttachmentFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    const QString fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(readError(fifo), "The selected file could not be read.");  // returns at once, no writer needed
    EXPECT_EQ(readError(dir.path()), "The selected file could not be read.");
    EXPECT_EQ(readError("/dev/zero"), "The selected file could not be read.");
    EXPECT_NE(readError(dir.file("missing.txt")), "");  // the system's reason
}

// Encodes a blank picture of the given size in memory, so that its dimensions can be checked after
// decoding.
QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture must arrive in full, stay within the byte and side limits and decode; otherwise
// loading throws.
TEST(PreviewImage, DownloadsAndDecodesWithinLimits) {
    LoopbackHttpServer server;
    server.route("GET", "/a.png", [](const HttpRequest&) { return HttpReply::text(png(4, 3), 200, "image/png"); });
    // The content decides, not the type the server names.
    server.route("GET", "/named.svg", [](const HttpRequest&) { return HttpReply::text(png(2, 2), 200, "image/svg+xml"); });
    server.route("GET", "/page", [](const HttpRequest&) { return HttpReply::text("<html>", 200, "text/html"); });
    server.route("GET", "/huge", [](const HttpRequest&) {
        return HttpReply::text(QByteArray(AssistantPreviewImage::kMaxBytes + 10, 'x'), 200, "image/png");
    });
    const QImage image = runTask(AssistantPreviewImage::load(server.url("/a.png")));
    EXPECT_EQ(image.size(), QSize(4, 3));
    EXPECT_EQ(runTask(AssistantPreviewImage::load(server.url("/named.svg"))).size(), QSize(2, 2));

    // These are a page that is no picture, a body 10 bytes over the limit and a path without a
    // route.
    for (const char* path : {"/page", "/huge", "/missing"})
        EXPECT_THROW(runTask(AssistantPreviewImage::load(server.url(path))), AssistantPreviewImage::Error) << path;
    // Addresses with other schemes have to be refused without a request, which the unchanged count
    // confirms.
    const auto requests = server.requests().size();
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:image/png;base64,AAAA"})
        EXPECT_THROW(runTask(AssistantPreviewImage::load(QUrl(url))), AssistantPreviewImage::Error) << url;
    EXPECT_EQ(server.requests().size(), requests);

    // A picture whose header claims a huge size is not decoded.
    EXPECT_TRUE(AssistantPreviewImage::decode(png(AssistantPreviewImage::kMaxSide + 1, 1)).isNull());
    // A bare signature has no picture behind it; the decoder reports that with a null image, not
    // an exception.
    EXPECT_TRUE(AssistantPreviewImage::decode("GIF89a").isNull());
}

}  // namespace
}  // namespace tz::test
