// Meeting screenshots from the real X server (Xvfb): a readable JPEG of the
// whole first display that leaves out this application's own windows.
#include "audio/CaptureError.h"
#include "audio/MeetingScreenshotter.h"
#include "platform/linux/X11ScreenImages.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

// Samples every fourth pixel in both directions, so the count is about a sixteenth of the matching
// pixels. QRect's bottom() and right() are inclusive, hence the <= in both loops, and the area
// must lie inside the image.
int magentaPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            // Loose thresholds still match magenta after JPEG compression has shifted the colours
            // a little.
            if (c.red() > 200 && c.blue() > 200 && c.green() < 60) ++count;
        }
    return count;
}

TEST(MeetingScreenshotterTest, StillLeavesOutTheAppsOwnWindows) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "X display");
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setStyleSheet("background: #ff00ff;");
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    window.setPalette(palette);
    const QRect area(200, 150, 400, 300);
    window.setGeometry(area);
    window.show();
    // The condition never holds, so this runs the event loop for the full 400 ms, which lets the
    // window be mapped and painted before the grab.
    processEventsUntil([] { return false; }, 400ms);

    // The window really is on the screen when it is not left out.
    auto screen = std::make_shared<platform::X11ScreenImages>();
    QImage withWindow;
    bool grabbed = false;
    // Passing false keeps the application's own windows in. This grab is the control: without it,
    // a count of zero in the still could also mean that the window was never drawn.
    screen->grabFirstDisplay(false, [&](const QImage& image, const QString&) {
        withWindow = image;
        grabbed = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return grabbed; }, 5s));
    // Shrinking the area by 10 on each side leaves 380 x 280, sampled as 95 x 70 = 6650 points, so
    // 1000 tolerates a partly covered window.
    ASSERT_GT(magentaPixels(withWindow, area.adjusted(10, 10, -10, -10)), 1000);

    TempDir temp;
    const QString file = temp.file("screenshot-1.jpg");
    runTask(MeetingScreenshotter::capture(screen, file));
    QImageReader reader(file);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage still = reader.read();
    ASSERT_FALSE(still.isNull());
    // The still is measured in pixels and the geometry in Qt's logical units, so they agree at a
    // device pixel ratio of 1.
    EXPECT_EQ(still.size(), QGuiApplication::screens().first()->geometry().size());
    EXPECT_EQ(magentaPixels(still, area.adjusted(10, 10, -10, -10)), 0);
    EXPECT_TRUE(window.isVisible());  // shown again after the grab
}

TEST(MeetingScreenshotterTest, NoDisplayIsCode11) {
    try {
        // The path cannot be written either, so the expected error also shows that a missing
        // screen source is reported ahead of any file failure.
        runTask(MeetingScreenshotter::capture(nullptr, QStringLiteral("/nonexistent/x.jpg")));
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureError::NoScreenshotDisplay);
        EXPECT_STREQ(e.what(), "No display found for the screenshot");
    }
}

}  // namespace
