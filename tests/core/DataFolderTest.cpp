#include "core/DataFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <system_error>

using namespace tz;
using tz::test::TempDir;

// The folder is made with every missing parent, and making it again is fine.
TEST(DataFolder, CreateMakesMissingParentsOnce) {
    TempDir dir;
    DataFolder folder(QStringLiteral("unused"));
    folder.setForTesting(dir.file(QStringLiteral("a/b/c")));
    EXPECT_EQ(folder.create(), dir.file(QStringLiteral("a/b/c")));
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("a/b/c"))).isDir());
    EXPECT_NO_THROW(folder.create());
}

// A file in the way fails with the system's reason, naming the level that failed.
TEST(DataFolder, CreateFailsWithTheSystemsReason) {
    TempDir dir;
    QFile blocker(dir.file(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The file itself, or a file on the way to a deeper folder: either way the file is in the way.
    for (const char* below : {"", "/models/deeper"}) {
        SCOPED_TRACE(below);
        DataFolder folder(QStringLiteral("unused"));
        folder.setForTesting(blocker.fileName() + QLatin1String(below));
        try {
            folder.create();
            ADD_FAILURE() << "expected a failure";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOTDIR);
            EXPECT_EQ(std::string(e.what()), blocker.fileName().toStdString() + ": Not a directory");
        }
    }
}
