#include "autocomplete/AutocompleteOverlayLayout.h"
#include "autocomplete/TesseractScreenText.h"
#include "autocomplete/views/AutocompleteOverlay.h"

#include "platform/linux/X11ActiveWindow.h"
#include "platform/linux/X11ScreenImages.h"

#include "support/DesktopPrograms.h"
#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <thread>

#include <pthread.h>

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

// The inline baseline: at the field font's ascent below a character box's top,
// else centred on the caret line above the descent.
TEST(AutocompleteOverlay, InlineBaselineFollowsTheCharacterBoxRule) {
    using AutocompleteOverlayLayout::inlineBaseline;
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPointSizeF(12);
    QFont big = small;
    big.setPointSizeF(20);
    const QFontMetricsF ms(small), mb(big);
    const double h = 24;
    const double centred = h - (ms.descent() + std::round((h - ms.height()) / 2));
    struct Case {
        const char* what;
        QFont font;
        AutocompleteOverlayLayout::BaselineInputs inputs;
        double height;
        double baseline;
    } cases[] = {
        {"a character box in the field's font, below 18 points: a point lower", small, {true, true, true}, h,
         h - std::round(h - ms.ascent() - 1)},
        {"a character box in the field's font at 20 points", big, {true, true, true}, 40, 40 - std::round(40 - mb.ascent())},
        {"a line lower than the ascent: never above the line's top", big, {true, true, true}, 5, 5},
        {"a thin caret: centred", small, {false, true, true}, h, centred},
        {"a character box, a family but no font name: centred", small, {true, false, true}, h, centred},
        {"a character box, no font named at all: a point higher", small, {true, false, false}, h, centred - 1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(inlineBaseline(c.height, c.font, c.inputs, 1), c.baseline) << c.what;
    }
}

// The threads of this process named `name`.
int threadsNamed(const QByteArray& name) {
    int n = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) ++n;
    }
    return n;
}

// Text recognition finds the lines of a window image and maps them onto the
// window's frame, on the calling thread alone: threads started to help it
// (they take the name of the thread that starts them) would spin while they
// wait and starve a busy desktop.
TEST(TesseractScreenText, RecognisesLinesInAWindowImage) {
    QImage image(800, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    drawTwoLines(image, QPointF(0, 0), 2);  // the image is drawn at twice the window's size
    const QRectF window(100, 50, 400, 100);
    ScreenContext::Lines lines;
    int recognitionThreads = 0;
    std::thread recognition([&] {
        pthread_setname_np(pthread_self(), "tz-recognition");
        lines = TesseractScreenText::recognize(image, window);
        recognitionThreads = threadsNamed("tz-recognition");  // while the thread that would own helpers lives
    });
    recognition.join();
    EXPECT_EQ(recognitionThreads, 1) << "the recognition started threads of its own";
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("Meeting notes"))) << lines[0].text.toStdString();
    EXPECT_TRUE(lines[1].text.contains(QStringLiteral("Budget review"))) << lines[1].text.toStdString();
    EXPECT_NEAR(lines[0].frame.left(), 120, 6);
    EXPECT_LT(lines[0].frame.bottom(), lines[1].frame.top());
    EXPECT_TRUE(window.contains(lines[1].frame));
    EXPECT_TRUE(TesseractScreenText::recognize(QImage(), window).isEmpty());
}

TEST(TesseractScreenText, PicksTheNearestWindowOfTheProcess) {
    using platform::WindowInfo;
    const QRectF frame(100, 100, 400, 300);
    auto window = [](quint64 id, qint64 pid, QRect r) { return WindowInfo{id, pid, {}, {}, {}, r, {}}; };
    const QList<WindowInfo> windows{
        window(1, 9, QRect(100, 100, 400, 300)),   // another process, exactly there
        window(2, 7, QRect(0, 0, 1280, 800)),      // the process's large window, far off
        window(3, 7, QRect(110, 130, 400, 300)),   // 40 off
        window(4, 7, QRect(90, 120, 400, 300)),    // 30 off: the nearest
        window(5, 7, QRect(120, 90, 400, 300)),    // 30 off too, listed later
    };
    EXPECT_EQ(TesseractScreenText::pickWindow(windows, 7, frame)->id, 4u);
    EXPECT_EQ(TesseractScreenText::pickWindow(windows, 8, frame), std::nullopt);
    // 80 or more away: none; 79 is still taken.
    EXPECT_EQ(TesseractScreenText::pickWindow({window(6, 7, QRect(180, 100, 400, 300))}, 7, frame), std::nullopt);
    EXPECT_EQ(TesseractScreenText::pickWindow({window(6, 7, QRect(179, 100, 400, 300))}, 7, frame)->id, 6u);
}

// The text of another program's window is read from an image of that window
// alone: the app's own windows (the ghost text on top of it) are neither
// hidden nor shown for it.
TEST(TesseractScreenText, ReadsTheOneWindowAndLeavesOurWindowsAlone) {
    QProcess zenity;
    const QString text = QStringLiteral("Quarterly budget review with the whole team");
    const QByteArray id = test::startInFront(
        zenity, QStringLiteral("zenity"),
        {QStringLiteral("--info"), QStringLiteral("--title=tz-screen-text"), QStringLiteral("--text=") + text,
         QStringLiteral("--width=600")},
        QStringLiteral("tz-screen-text"));
    TZ_REQUIRE_SERVICE(!id.isEmpty(), "zenity");
    auto windows = std::make_shared<platform::X11ActiveWindow>();
    std::optional<platform::WindowInfo> shown;
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (const auto& w : windows->topLevelWindows()) {
            if (w.pid == zenity.processId() && w.frame.width() > 100) shown = w;
        }
        return shown.has_value();
    }));

    // Our ghost text stands over the window and stays there.
    int visibilityChanges = 0;  // outlives the overlay, which hides as it goes
    AutocompleteOverlay overlay;
    const QRect frame = shown->frame;
    ASSERT_TRUE(overlay.show(QStringLiteral(" ghost words"), QRectF(frame.left() + 20, frame.top() + 10, 1, 20),
                             std::nullopt, std::nullopt, true));
    ASSERT_TRUE(test::processEventsUntil([&] { return overlay.isVisible(); }));
    QObject::connect(overlay.windowHandle(), &QWindow::visibleChanged, [&] { ++visibilityChanges; });

    auto screen = std::make_shared<platform::X11ScreenImages>();
    ScreenContext::Lines lines;
    // Recognition takes seconds under the sanitizers on a busy machine.
    ASSERT_TRUE(test::processEventsUntil([&] {
        lines = test::runTask(TesseractScreenText::recognizedLines(screen, windows, zenity.processId(), QRectF(frame)),
                              std::chrono::seconds(120));
        for (const auto& line : lines) {
            if (line.text.contains(QStringLiteral("budget review"))) return true;
        }
        return false;
    }, std::chrono::seconds(240)));
    for (const auto& line : lines) EXPECT_TRUE(QRectF(frame).adjusted(-1, -1, 1, 1).contains(line.frame));
    EXPECT_EQ(visibilityChanges, 0);
    EXPECT_TRUE(overlay.isVisible());
    // A frame far from every window of the process reads nothing.
    EXPECT_TRUE(test::runTask(TesseractScreenText::recognizedLines(screen, windows, zenity.processId(),
                                                                   QRectF(frame).translated(300, 300)))
                    .isEmpty());
    zenity.kill();
    zenity.waitForFinished(5000);
}

}  // namespace
