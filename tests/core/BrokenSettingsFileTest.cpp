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

#include <functional>

using namespace tz;

namespace {

struct Broken {
    const char* name;
    QByteArray bytes;  // the file's content; a folder in its place when null
};

// A user's settings as the app saved them: the account's record, the notes
// folder and the first-launch notice seen.
void saveUserSettings(const QString& path, const QByteArray& account) {
    UserDefaults d(path);
    d.setData("authUser", account);
    d.setString(SettingsKey::outputDirectoryPath, "/home/ann/Meetings");
    d.setBool(SettingsKey::hasShownFirstLaunchNotice, true);
    d.flush();
    EXPECT_FALSE(d.unreadableAtStart());
}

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
        saveUserSettings(path, account);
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

// Without a last good copy, what is still whole in the damaged file stays: a
// file cut short or with a damaged byte keeps the account's record.
TEST(BrokenSettingsFile, WithoutAnEarlierCopyTheEntriesStillWholeAreKept) {
    const QByteArray account = R"({"uid":"u1","email":"ann@x.example","provider":"zorvik-app"})";
    struct Damage {
        const char* name;
        std::function<QByteArray(QByteArray)> apply;
        bool notesFolderKept;
        bool noticeKept;
    };
    const Damage cases[] = {
        // Keys are written in order: the notes folder is the last entry.
        {"cut short in the last entry",
         [](QByteArray good) { return good.left(good.indexOf("/home/ann") + 4); }, false, true},
        {"a damaged byte in one entry",
         [](QByteArray good) { return good.replace(": true", ": tr\x01e"); }, true, false},
        {"garbage after the object", [](QByteArray good) { return good + "\x8f}}]"; }, true, true},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        tz::test::TempDir dir;
        const QString path = dir.file("settings.json");
        saveUserSettings(path, account);
        ASSERT_TRUE(QFile::remove(path + ".last-good"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray damaged = c.apply(f.readAll());
        f.close();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
        f.close();

        {
            UserDefaults d(path);
            const auto unreadable = d.unreadableAtStart();
            ASSERT_TRUE(unreadable) << damaged.toStdString();
            EXPECT_FALSE(unreadable->restored);
            EXPECT_TRUE(unreadable->salvaged);
            EXPECT_TRUE(QFileInfo::exists(unreadable->movedTo));
            EXPECT_EQ(d.data("authUser"), account) << "the account's record was lost";
            EXPECT_EQ(d.contains(SettingsKey::outputDirectoryPath), c.notesFolderKept);
            EXPECT_EQ(d.contains(SettingsKey::hasShownFirstLaunchNotice), c.noticeKept);
        }
        UserDefaults again(path);
        EXPECT_FALSE(again.unreadableAtStart()) << "the kept entries were not written back";
        EXPECT_EQ(again.data("authUser"), account);
    }
}

}  // namespace
