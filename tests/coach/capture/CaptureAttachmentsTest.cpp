/*
 * Exercises both halves of CaptureAttachments: encodeJPEG, which turns an image and a crop into
 * base64 JPEG data or no value, and prepareFile, which returns a file's contents or throws
 * AttachmentError. The JPEG tests take their byte limits from sizes measured with jpegSize on a
 * noise picture, so they don't depend on what one encoder build produces. The file tests share a
 * fixture that makes files of an exact length and turns a thrown error into its text and kind.
 */
#include "coach/capture/CaptureAttachments.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace tz::test {
namespace {

using CaptureAttachments::AttachmentError;

// The fixed seed gives the same picture on each run. Random pixels compress badly, which keeps the
// sizes at different qualities well apart.
QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Format_RGB32 expects 0xFF in the top byte, so the random value may only decide the
        // colour.
        for (int x = 0; x < w; ++x) line[x] = random.generate() | 0xFF000000u;
    }
    return image;
}

qint64 jpegSize(const QImage& image, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return data.size();
}

TEST(CaptureAttachments, ScreenshotsAreCroppedAndScaledToTheLongestSideLimit) {
    QImage screen(4000, 4000, QImage::Format_RGB32);
    screen.fill(Qt::darkCyan);
    // 3000 x 1000 shrinks by 2048 / 3000, giving a height of 682.67 whose fraction is dropped.
    // 2048 x 1500 is already at the limit and keeps its size. For 4000 x 1 the height would come
    // to 0.5, hence the floor of one pixel.
    const struct {
        QRect crop;
        int width;
        int height;
    } cases[] = {
        {{0, 0, 3000, 1000}, 2048, 682},
        {{10, 10, 2048, 1500}, 2048, 1500},
        {{0, 0, 1000, 4000}, 512, 2048},
        {{3990, 3990, 100, 100}, 10, 10},  // cut at the image's edge
        {{0, 0, 4000, 1}, 2048, 1},        // never below one pixel
    };
    for (const auto& c : cases) {
        const auto image = CaptureAttachments::encodeJPEG(screen, c.crop);
        ASSERT_TRUE(image) << c.crop.width() << "x" << c.crop.height();
        EXPECT_EQ(image->mimeType, "image/jpeg");
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        const QImage decoded = QImage::fromData(QByteArray::fromBase64(image->dataBase64.toLatin1()), "JPEG");
        EXPECT_EQ(decoded.size(), QSize(c.width, c.height));
    }
    // A crop wholly outside the image leaves nothing to encode, so there is no value.
    EXPECT_FALSE(CaptureAttachments::encodeJPEG(screen, QRect(5000, 0, 10, 10)));
}

// The limit is inclusive: exactly at80 bytes keeps quality 80, one byte less falls to 60, and so
// on. One byte under the size at 40 gives no value, so 40 is the last step.
TEST(CaptureAttachments, JpegQualityStepsDownUntilTheDataFits) {
    const QImage picture = noise(300, 200);
    const qint64 at80 = jpegSize(picture, 80), at60 = jpegSize(picture, 60), at40 = jpegSize(picture, 40);
    ASSERT_GT(at80, at60);
    ASSERT_GT(at60, at40);
    const QRect all = picture.rect();
    const struct {
        qint64 limit;
        std::optional<qint64> bytes;
    } cases[] = {{at80, at80}, {at80 - 1, at60}, {at60 - 1, at40}, {at40 - 1, std::nullopt}};
    for (const auto& c : cases) {
        const auto image = CaptureAttachments::encodeJPEG(picture, all, c.limit);
        ASSERT_EQ(image.has_value(), c.bytes.has_value()) << c.limit;
        if (image) {
            EXPECT_EQ(QByteArray::fromBase64(image->dataBase64.toLatin1()).size(), *c.bytes) << c.limit;
        }
    }
}

class CaptureFileTest : public ::testing::Test {
protected:
    // Resizing sets the length without building the content in memory. The checks are EXPECT
    // because ASSERT can't be used in a function that returns a value.
    QString write(const QString& name, qint64 bytes) {
        const QString path = dir.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(bytes));
        return path;
    }
    // An empty result means prepareFile succeeded, and then kind is left as it was.
    static QString failure(const QString& path, AttachmentError::Kind* kind = nullptr) {
        try {
            CaptureAttachments::prepareFile(path);
        } catch (const AttachmentError& error) {
            if (kind) *kind = error.kind();
            return QString::fromStdString(error.what());
        }
        return {};
    }
    TempDir dir;
};

TEST_F(CaptureFileTest, FilesUpToTheLimitAreSentWithTheirNameAndType) {
    // The limit counts the file's own bytes, not the longer base64 text, and 10,000,000 itself
    // still passes.
    const auto exact = CaptureAttachments::prepareFile(write("notes.pdf", 10'000'000));
    EXPECT_EQ(exact.fileName, "notes.pdf");
    EXPECT_EQ(exact.mimeType, "application/pdf");
    EXPECT_EQ(QByteArray::fromBase64(exact.dataBase64.toLatin1()).size(), 10'000'000);

    AttachmentError::Kind kind{};
    EXPECT_EQ(failure(write("big.pdf", 10'000'001), &kind),
              "The selected file is larger than 10 MB. Choose a smaller file and try again.");
    EXPECT_EQ(kind, AttachmentError::Kind::TooLarge);

    const QString longName = QString(200, QLatin1Char('a')) + ".txt";
    // The name is cut to its first 180 characters, so here the extension is lost too.
    EXPECT_EQ(CaptureAttachments::prepareFile(write(longName, 3)).fileName, QString(180, QLatin1Char('a')));
    EXPECT_EQ(CaptureAttachments::prepareFile(write("blob.zz9unknown", 3)).mimeType, "application/octet-stream");
    const auto text = CaptureAttachments::prepareFile(write("a.txt", 0));
    EXPECT_EQ(text.mimeType, "text/plain");
    EXPECT_EQ(text.dataBase64, "");
}

TEST_F(CaptureFileTest, OnlyRegularFilesAreRead) {
    AttachmentError::Kind kind{};
    EXPECT_EQ(failure(dir.path(), &kind), "The selected file could not be read.");
    EXPECT_EQ(kind, AttachmentError::Kind::InvalidFile);

    const QString fifo = dir.file("pipe");
    // Opening a pipe for reading blocks until a writer appears, and this one has none. A check
    // made after the open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(failure(fifo, &kind), "The selected file could not be read.") << "a pipe is never read (nor waited on)";

    EXPECT_FALSE(failure(dir.file("missing.txt"), &kind).isEmpty());
    // A missing file is a different kind from a directory, which exists but is not a regular file.
    EXPECT_EQ(kind, AttachmentError::Kind::Unreadable);
}

}  // namespace
}  // namespace tz::test
