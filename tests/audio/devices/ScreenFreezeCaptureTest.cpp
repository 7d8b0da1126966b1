// Freezing the screen against the real X server (Xvfb): the display under the
// pointer, its identifier, and an image of it at a scale without our windows.
#include "../FakeScreenImages.h"
#include "audio/CaptureError.h"
#include "audio/ScreenFreezeCapture.h"
#include "platform/linux/X11ScreenImages.h"
#include "support/RunTask.h"
#include "support/Services.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

TEST(ScreenFreezeCaptureTest, ImageOfTheDisplayUnderThePointerAtAScaleWithoutOurWindows) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "X display");
    // The target screen follows the pointer, so the pointer is put at a known spot near the origin
    // before asking. The checks below expect the first display there.
    ASSERT_TRUE(runProgram("xdotool", {"mousemove", "20", "20"}));
    QScreen* target = ScreenFreezeCapture::targetScreen();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target, QGuiApplication::screens().first());
    const auto id = ScreenFreezeCapture::displayID(target);
    ASSERT_TRUE(id.has_value());
    // The first display has identifier 0, a valid value, which is why the absence of a screen has
    // to be an empty optional and not a zero.
    EXPECT_EQ(*id, 0u);
    EXPECT_FALSE(ScreenFreezeCapture::displayID(nullptr).has_value());

    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setGeometry(100, 100, 300, 200);
    window.show();
    processEventsUntil([] { return false; }, 400ms);

    auto screen = std::make_shared<platform::X11ScreenImages>();
    // The size is in Qt's logical units. A width of 1366 at 1.25 would be 1707.5, and the image
    // must then be 1707 wide.
    const QSize points = target->geometry().size();
    // 1.25 times the display's size, cut toward zero; an unknown identifier takes the first display.
    for (std::uint32_t display : {*id, 77u}) {
        // The window stays up through both passes, so the second one also shows that the first
        // grab did not leave it hidden or the source unusable.
        const QImage image = runTask(ScreenFreezeCapture::capture(screen, display, 1.25));
        EXPECT_EQ(image.width(), static_cast<int>(points.width() * 1.25));
        EXPECT_EQ(image.height(), static_cast<int>(points.height() * 1.25));
        // The window covers x 100 to 400 and y 100 to 300, so its centre is (250, 200). Scaled by
        // 1.25 and cut to whole pixels, that is (312, 250) in the image.
        const QColor middle = image.pixelColor(static_cast<int>(250 * 1.25), static_cast<int>(200 * 1.25));
        EXPECT_FALSE(middle.red() > 200 && middle.blue() > 200 && middle.green() < 60) << "our window is in the image";
    }
    // Leaving the window out of the image must not leave it hidden on the screen afterwards.
    EXPECT_TRUE(window.isVisible());
}

// Two different causes must end in the same code and text: no screen source at all, and a source
// whose grab fails with the text of noDisplayError(). The last part checks that another failure
// text is not folded into that code.
TEST(ScreenFreezeCaptureTest, OnlyAMissingDisplayIsCode13) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "X display");
    for (const auto& screen : {std::shared_ptr<platform::ScreenImages>(),
                               std::shared_ptr<platform::ScreenImages>(std::make_shared<FailingScreenImages>(
                                   platform::ScreenImages::noDisplayError()))}) {
        try {
            runTask(ScreenFreezeCapture::capture(screen, 0, 1.0));
            ADD_FAILURE() << "no error";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), 13);
            EXPECT_STREQ(e.what(), "No display found for the screenshot");
        }
    }
    // Any other failure of the grab is the capture's own error, unchanged.
    try {
        // The two handlers tell whether the failure was converted. A CaptureError here means that
        // the mapping is too broad, while a ScreenImagesError has to arrive with its text intact.
        runTask(ScreenFreezeCapture::capture(std::make_shared<FailingScreenImages>("The screen could not be read"), 0,
                                             1.0));
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
        ADD_FAILURE() << "reported as code " << e.code();
    } catch (const platform::ScreenImagesError& e) {
        EXPECT_STREQ(e.what(), "The screen could not be read");
    }
}
