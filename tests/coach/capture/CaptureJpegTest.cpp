/*
 * Checks CaptureJpeg::encode on the two limits it keeps: the longest side of the picture and the
 * number of JPEG bytes. The first test crops a plain image and decodes the result to compare real
 * dimensions with the reported ones. The second measures a noise picture with jpegSize at three
 * qualities and uses those sizes as limits.
 */
#include "coach/capture/CaptureJpeg.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QRandomGenerator>


namespace tz::test {
namespace {

// Seeded, so the three measured sizes and the encoded picture come from the same pixels on each
// run.
QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = random.generate() | 0xFF000000u;
    }
    return image;
}

// The tests compare these sizes to the byte, so this has to save the way encode does: Qt's JPEG
// writer and a plain quality number.
qint64 jpegSize(const QImage& image, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return data.size();
}

TEST(CaptureJpeg, ScreenshotsAreCroppedAndScaledToTheLongestSideLimit) {
    QImage screen(4000, 4000, QImage::Format_RGB32);
    screen.fill(Qt::darkCyan);
    // The longer side decides the scale: 1000 x 4000 is halved to 512 x 2048 after 2048 / 4000 =
    // 0.512. The crop at 3990 has only 10 pixels left before the edge at 4000.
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
        const auto image = CaptureJpeg::encode(screen, c.crop);
        ASSERT_TRUE(image) << c.crop.width() << "x" << c.crop.height();
        EXPECT_EQ(image->mimeType, "image/jpeg");
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        const QImage decoded = QImage::fromData(QByteArray::fromBase64(image->dataBase64.toLatin1()), "JPEG");
        EXPECT_EQ(decoded.size(), QSize(c.width, c.height));
    }
    EXPECT_FALSE(CaptureJpeg::encode(screen, QRect(5000, 0, 10, 10)));
}

TEST(CaptureJpeg, JpegQualityStepsDownUntilTheDataFits) {
    const QImage picture = noise(300, 200);
    const qint64 at80 = jpegSize(picture, 80), at60 = jpegSize(picture, 60), at40 = jpegSize(picture, 40);
    // Without strictly falling sizes, a limit of at80 - 1 might not rule out quality 80's
    // neighbour and the table would prove nothing.
    ASSERT_GT(at80, at60);
    ASSERT_GT(at60, at40);
    const QRect all = picture.rect();
    const struct {
        qint64 limit;
        std::optional<qint64> bytes;
    } cases[] = {{at80, at80}, {at80 - 1, at60}, {at60 - 1, at40}, {at40 - 1, std::nullopt}};
    for (const auto& c : cases) {
        // The limit applies to the JPEG bytes before base64, which is why the check decodes the
        // text first.
        const auto image = CaptureJpeg::encode(picture, all, c.limit);
        ASSERT_EQ(image.has_value(), c.bytes.has_value()) << c.limit;
        if (image) {
            EXPECT_EQ(QByteArray::fromBase64(image->dataBase64.toLatin1()).size(), *c.bytes) << c.limit;
        }
    }
}

}  // namespace
}  // namespace tz::test
