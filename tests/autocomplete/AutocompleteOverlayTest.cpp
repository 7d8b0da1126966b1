#include "autocomplete/TesseractScreenText.h"
#include "autocomplete/views/AutocompleteOverlay.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTimer>

using namespace tz;

namespace {

QImage screenAt(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

int darkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 200;
    }
    return n;
}

void saveScreenshot(const QString& name) {
    const QString folder = QString::fromLocal8Bit(qgetenv("TZ_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 700, 300).save(folder + QLatin1Char('/') + name);
}

// A field of another application stands in as a white line edit.
TEST(AutocompleteOverlay, DrawsGhostTextAtTheCaretAndAsACard) {
    QLineEdit field;
    field.setWindowFlags(Qt::FramelessWindowHint);
    field.setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: none; font-size: 16px; }"));
    field.setGeometry(40, 40, 600, 40);
    field.setText(QStringLiteral("See you"));
    field.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return field.isVisible(); }));
    test::processEventsFor(std::chrono::milliseconds(100));

    AutocompleteOverlay overlay;
    const QRectF caret(120, 50, 1, 20);
    const QRectF frame(40, 40, 600, 40);
    const QRect ghostArea(122, 50, 150, 20);
    EXPECT_EQ(darkPixels(screenAt(ghostArea)), 0);
    ASSERT_TRUE(overlay.show(QStringLiteral(" tomorrow at noon"), caret, frame,
                             AutocompleteFieldFont{std::nullopt, QStringLiteral("DejaVu Sans"), 12}, true));
    EXPECT_TRUE(overlay.shownInline());
    EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    ASSERT_TRUE(test::processEventsUntil([&] { return darkPixels(screenAt(ghostArea)) > 20; }));
    EXPECT_EQ(overlay.geometry().topLeft(), QPoint(120, 50));
    // Grey, not black: the ghost is lighter than typed text.
    const QImage ghost = screenAt(ghostArea);
    int darkest = 255;
    for (int y = 0; y < ghost.height(); ++y) {
        for (int x = 0; x < ghost.width(); ++x) darkest = std::min(darkest, qGray(ghost.pixel(x, y)));
    }
    EXPECT_GT(darkest, 60);
    saveScreenshot(QStringLiteral("autocomplete-ghost-inline.png"));

    // Typing along moves it right; a character it did not predict hides it.
    const int before = overlay.x();
    EXPECT_TRUE(overlay.advance(QStringLiteral(" to")));
    EXPECT_EQ(overlay.shownText(), QStringLiteral("morrow at noon"));
    EXPECT_GT(overlay.x(), before);
    EXPECT_FALSE(overlay.advance(QStringLiteral("x")));
    EXPECT_FALSE(overlay.isVisible());

    // Too wide for the field: a card below the caret line, without the leading space.
    ASSERT_TRUE(overlay.show(QStringLiteral(" ") + QString(80, QLatin1Char('w')), QRectF(600, 50, 1, 20), frame,
                             std::nullopt, false));
    EXPECT_FALSE(overlay.shownInline());
    EXPECT_EQ(overlay.y(), 74);
    test::processEventsFor(std::chrono::milliseconds(100));
    saveScreenshot(QStringLiteral("autocomplete-ghost-card.png"));
    EXPECT_FALSE(overlay.advance(QStringLiteral("w")));  // a card never advances

    EXPECT_FALSE(overlay.show(QStringLiteral(" x"), std::nullopt, QRectF(0, 0, 0, 0), std::nullopt, false));
    EXPECT_FALSE(overlay.isVisible());
}

// Two lines of text, black on white, drawn in `image` at `scale` times their
// size in a 400 x 100 window whose top left corner is at `origin`.
void drawTwoLines(QImage& image, QPointF origin, double scale) {
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(14 * scale));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(origin + QPointF(20, 30) * scale, QStringLiteral("Meeting notes for tomorrow"));
    painter.drawText(origin + QPointF(20, 75) * scale, QStringLiteral("Budget review with the team"));
}

// A screen that shows the two lines in its window at (100, 50); each grab
// answers later from the event loop, as the X11 grab does.
class PaintedScreen final : public platform::ScreenImages {
public:
    PaintedScreen() : image_(1280, 800, QImage::Format_RGB32) {
        image_.fill(Qt::white);
        drawTwoLines(image_, QPointF(100, 50), 1);
    }
    void grabFirstDisplay(bool, std::function<void(const QImage&, const QString&)> done) override {
        ++grabs;
        QTimer::singleShot(0, [image = image_, done = std::move(done)] { done(image, QString()); });
    }
    void grabDisplay(int, bool leaveOut, std::function<void(const QImage&, const QString&)> done) override {
        grabFirstDisplay(leaveOut, std::move(done));
    }
    int grabs = 0;

private:
    QImage image_;
};

// Text recognition finds the lines of a window image and maps them onto the window's frame.
TEST(TesseractScreenText, RecognisesLinesInAWindowImage) {
    QImage image(800, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    drawTwoLines(image, QPointF(0, 0), 2);  // the image is drawn at twice the window's size
    const QRectF window(100, 50, 400, 100);
    const auto lines = TesseractScreenText::recognize(image, window);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("Meeting notes"))) << lines[0].text.toStdString();
    EXPECT_TRUE(lines[1].text.contains(QStringLiteral("Budget review"))) << lines[1].text.toStdString();
    EXPECT_NEAR(lines[0].frame.left(), 120, 6);
    EXPECT_LT(lines[0].frame.bottom(), lines[1].frame.top());
    EXPECT_TRUE(window.contains(lines[1].frame));
    EXPECT_TRUE(TesseractScreenText::recognize(QImage(), window).isEmpty());
}

// The screen-context path as autocomplete runs it, twice over: grab,
// cut out the window, recognise on the worker queue, resume with the lines.
TEST(TesseractScreenText, RecognisesTheWindowOnTheScreenAgainAndAgain) {
    auto screen = std::make_shared<PaintedScreen>();
    const QRectF window(100, 50, 400, 100);
    for (int run = 0; run < 2; ++run) {
        const auto lines =
            test::runTask(TesseractScreenText::recognizedLines(screen, window), std::chrono::seconds(180));
        ASSERT_EQ(lines.size(), 2) << "run " << run;
        EXPECT_TRUE(lines[0].text.contains(QStringLiteral("Meeting notes"))) << lines[0].text.toStdString();
        EXPECT_TRUE(lines[1].text.contains(QStringLiteral("Budget review"))) << lines[1].text.toStdString();
        EXPECT_TRUE(window.adjusted(-2, -2, 2, 2).contains(lines[1].frame));
    }
    EXPECT_EQ(screen->grabs, 2);
    // A window too small to hold text is not grabbed at all.
    EXPECT_TRUE(test::runTask(TesseractScreenText::recognizedLines(screen, QRectF(0, 0, 40, 300))).isEmpty());
    EXPECT_EQ(screen->grabs, 2);
}

}  // namespace
