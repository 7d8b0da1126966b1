// A failed screen grab reaches the caller as the capture's own error; only a
// missing display is the screenshot's "no display" error.
#include "../FakeScreenImages.h"
#include "audio/CaptureError.h"
#include "audio/MeetingScreenshotter.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;

namespace {

TEST(MeetingScreenshotterErrors, TheCapturesOwnErrorPassesThroughUnchanged) {
    TempDir temp;
    const QString file = temp.file("screenshot-1.jpg");
    try {
        runTask(MeetingScreenshotter::capture(std::make_shared<FailingScreenImages>("The screen could not be read"),
                                              file));
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
        // A CaptureError here means the grab's own error was converted on the way; its type has to
        // survive as well as its text.
        ADD_FAILURE() << "reported as code " << e.code() << ": " << e.what();
    } catch (const platform::ScreenImagesError& e) {
        EXPECT_STREQ(e.what(), "The screen could not be read");
    }
    // A failed grab must not leave an empty or partial image behind.
    EXPECT_FALSE(QFile::exists(file));

    try {
        // The same double now fails for want of a display, and this one error is translated. If it
        // arrived untranslated, no handler here would catch it and the test would fail.
        runTask(MeetingScreenshotter::capture(
            std::make_shared<FailingScreenImages>(platform::ScreenImages::noDisplayError()), file));
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureError::NoScreenshotDisplay);
        EXPECT_STREQ(e.what(), "No display found for the screenshot");
    }
}

}  // namespace
