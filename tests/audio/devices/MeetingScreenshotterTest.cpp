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

#include <xcb/xcb.h>

#include <cstdlib>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

int magentaPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.blue() > 200 && c.green() < 60) ++count;
        }
    return count;
}

// A plain white window of another X client, under the test's own window. The
// server paints it itself when it is uncovered, so what the grab sees there once
// the app's window is hidden does not hang on how fast some other program (a
// window left from an earlier test, say) repaints the spot.
class ServerPaintedBackdrop {
public:
    explicit ServerPaintedBackdrop(const QRect& area) : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, int16_t(area.x()),
                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        // The round trip returns once the server has mapped and painted it.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~ServerPaintedBackdrop() { xcb_disconnect(connection_); }
    bool shown() const { return window_ != 0 && !xcb_connection_has_error(connection_); }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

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
    const ServerPaintedBackdrop backdrop(area);
    ASSERT_TRUE(backdrop.shown());
    window.setGeometry(area);
    window.show();
    processEventsUntil([] { return false; }, 400ms);

    // The window really is on the screen when it is not left out.
    auto screen = std::make_shared<platform::X11ScreenImages>();
    QImage withWindow;
    bool grabbed = false;
    screen->grabFirstDisplay(false, [&](const QImage& image, const QString&) {
        withWindow = image;
        grabbed = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return grabbed; }, 5s));
    ASSERT_GT(magentaPixels(withWindow, area.adjusted(10, 10, -10, -10)), 1000);

    TempDir temp;
    const QString file = temp.file("screenshot-1.jpg");
    runTask(MeetingScreenshotter::capture(screen, file));
    QImageReader reader(file);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage still = reader.read();
    ASSERT_FALSE(still.isNull());
    EXPECT_EQ(still.size(), QGuiApplication::screens().first()->geometry().size());
    EXPECT_EQ(magentaPixels(still, area.adjusted(10, 10, -10, -10)), 0);
    EXPECT_TRUE(window.isVisible());  // shown again after the grab
}

TEST(MeetingScreenshotterTest, NoDisplayIsCode11) {
    try {
        runTask(MeetingScreenshotter::capture(nullptr, QStringLiteral("/nonexistent/x.jpg")));
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureError::NoScreenshotDisplay);
        EXPECT_STREQ(e.what(), "No display found for the screenshot");
    }
}

}  // namespace
