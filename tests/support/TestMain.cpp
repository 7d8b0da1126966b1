// Shared main of every test executable: a Qt application object, then GoogleTest.
#include <gtest/gtest.h>

#ifdef TZ_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Let coroutines that were told to stop finish, so their frames are freed.
    for (int i = 0; i < 10; ++i) TestApplication::processEvents();
    return result;
}
