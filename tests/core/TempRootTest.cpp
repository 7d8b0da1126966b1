/*
 * Checks that temporary files and folders are created with owner-only permissions in the expected
 * places. Most steps point TempRoot at a scratch folder, call it and read the resulting mode from
 * the file system. That override is shared state, so the fixture clears it after each test.
 */
#include "core/TempRoot.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>

using namespace tz;

namespace {
mode_t modeOf(const QString& path) {
    // The zeroed structure makes a failed stat give mode 0, which matches none of the expected
    // modes.
    struct stat st {};
    ::stat(path.toLocal8Bit().constData(), &st);
    return st.st_mode & 0777;
}

struct TempRootFixture : ::testing::Test {
    tz::test::TempDir scratch;
    void TearDown() override { TempRoot::setOverrideForTesting({}); }
};
}  // namespace

TEST_F(TempRootFixture, CreatesPrivateRootFoldersAndFiles) {
    const QString root = scratch.file("root");
    TempRoot::setOverrideForTesting(root);
    EXPECT_EQ(TempRoot::path(), root);
    EXPECT_EQ(modeOf(root), 0700u);
    const QString work = TempRoot::makeWorkFolder("recording-");
    EXPECT_TRUE(QFileInfo(work).fileName().startsWith("recording-"));
    EXPECT_EQ(modeOf(work), 0700u);
    const QString file = TempRoot::uniqueFilePath("spool-", ".pcm");
    EXPECT_TRUE(file.endsWith(".pcm"));
    ASSERT_TRUE(TempRoot::createPrivateFile(file));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_NE(TempRoot::makeWorkFolder("recording-"), work);
}

TEST_F(TempRootFixture, TightensAnOpenRootAndRefusesASymlink) {
    // The umask can remove bits from the mode given to mkdir, so chmod is needed to make the
    // folder really open.
    const QString root = scratch.file("open");
    ::mkdir(root.toLocal8Bit().constData(), 0777);
    ::chmod(root.toLocal8Bit().constData(), 0777);
    TempRoot::setOverrideForTesting(root);
    // Called for its effect: path() itself tightens an existing root.
    TempRoot::path();
    EXPECT_EQ(modeOf(root), 0700u);

    const QString link = scratch.file("link");
    // The target is already a 0700 folder, so only the link can be the reason for the refusal.
    ASSERT_EQ(::symlink(root.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    TempRoot::setOverrideForTesting(link);
    EXPECT_THROW(TempRoot::path(), TempRootError);
}

// Recordings and spools go to disk under the cache folder; only small runtime
// files stay in the RAM-backed runtime directory.
TEST_F(TempRootFixture, RecordingsLiveInTheCacheFolderAndSocketsInTheRuntimeDirectory) {
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    const QString cache = scratch.file("cache");
    qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
    // The path is read while the variable is replaced, and the variable is restored before any
    // check.
    const QString root = TempRoot::path();
    if (savedCache.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", savedCache);
    EXPECT_EQ(root, cache + "/tavi-zorvik");
    EXPECT_EQ(modeOf(root), 0700u);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        EXPECT_EQ(TempRoot::runtimePath(), QString::fromLocal8Bit(runtime) + "/tavi-zorvik");
    }
}
