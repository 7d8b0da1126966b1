// A settings file that cannot be read at start (damaged by hand, by the disk,
// or replaced by something else) is moved aside, and the user keeps what the
// app last saved: the account's record, the notes folder, the notices seen.
#include "core/Settings.h"
#include "core/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tz;

namespace {

struct Broken {
    const char* name;
    QByteArray bytes;  // the file's content; a folder in its place when null
};

TEST(BrokenSettingsFile, IsMovedAsideAndTheLastSavedSettingsComeBack) {
    const Broken cases[] = {{"garbage", QByteArray("\x8f{ not json at all \x01", 21)},
                            {"empty", QByteArray("")},
                            {"an array", QByteArray("[1,2,3]")},
                            {"a folder", QByteArray()}};
    const QByteArray account = R"({"uid":"u1","email":"ann@x.example","provider":"zorvik-app"})";
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        tz::test::TempDir dir;
        const QString path = dir.file("cfg/settings.json");
        {
            UserDefaults d(path);
            d.setData("authUser", account);
            d.setString(SettingsKey::outputDirectoryPath, "/home/ann/Meetings");
            d.setBool(SettingsKey::hasShownFirstLaunchNotice, true);
            d.flush();
            EXPECT_FALSE(d.unreadableAtStart());
        }
        ASSERT_TRUE(QFile::remove(path));
        if (c.bytes.isNull()) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }

        {
            UserDefaults d(path);
            const auto unreadable = d.unreadableAtStart();
            ASSERT_TRUE(unreadable);
            EXPECT_TRUE(unreadable->restored);
            ASSERT_TRUE(unreadable->movedTo.startsWith(path + ".corrupt-"));
            // The damaged file is kept as it was for the user to look at.
            const QFileInfo aside(unreadable->movedTo);
            if (c.bytes.isNull()) {
                EXPECT_TRUE(aside.isDir());
            } else {
                QFile kept(unreadable->movedTo);
                ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
                EXPECT_EQ(kept.readAll(), c.bytes);
            }
            EXPECT_EQ(d.data("authUser"), account);
            EXPECT_EQ(d.string(SettingsKey::outputDirectoryPath), "/home/ann/Meetings");
            EXPECT_EQ(d.typedBool(SettingsKey::hasShownFirstLaunchNotice), true);
        }
        // Written back at once: the next launch reads them from the file itself, with nothing to tell.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value("outputDirectoryPath").toString(),
                  "/home/ann/Meetings");
        UserDefaults again(path);
        EXPECT_FALSE(again.unreadableAtStart());
        EXPECT_EQ(again.data("authUser"), account);
    }
}

TEST(BrokenSettingsFile, WithoutAnEarlierSaveTheStoreStartsEmptyAndSaysSo) {
    tz::test::TempDir dir;
    const QString path = dir.file("settings.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[1,2,3]");
    f.close();
    UserDefaults d(path);
    const auto unreadable = d.unreadableAtStart();
    ASSERT_TRUE(unreadable);
    EXPECT_FALSE(unreadable->restored);
    EXPECT_TRUE(QFileInfo::exists(unreadable->movedTo));
    EXPECT_FALSE(d.contains(SettingsKey::hasShownFirstLaunchNotice));
}

}  // namespace
