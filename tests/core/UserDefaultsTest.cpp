/*
 * Checks a settings store that keeps its values in a JSON file: typed values across a reload,
 * strict and converting reads, delayed writes, and edits made to the file from outside. Tests look
 * at the store from two sides, through its getters and through what lies on disk in a temporary
 * directory. A setter changes what the getters return at once, while the file follows later: at
 * flush(), on the next pass of the event loop, on aboutToQuit or when the store is destroyed. A
 * test that inspects the file therefore has to bring about one of these first.
 */
#include "core/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tz;

namespace {
// WriteOnly truncates, so the old content is replaced as a whole, and the QFile destructor closes
// the file before the caller goes on. ASSERT_TRUE needs a void function and on failure leaves just
// this helper, so the calling test would carry on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

TEST(UserDefaults, ValuesSurviveAReloadWithTheirTypes) {
    tz::test::TempDir dir;
    const QString path = dir.file("cfg/settings.json");
    // The 250 ms part makes the comparison below fail if dates were stored in whole seconds.
    const QDateTime opened = QDateTime(QDate(2026, 12, 1), QTime(8, 30, 15, 250), Qt::UTC);
    {
        // The inner scope destroys this store before the second one opens the file, so the values
        // checked below have come from disk.
        UserDefaults d(path);
        d.setBool("meetingDetectionEnabled", false);
        d.setInt("meetingReminderLeadMinutes", 12);
        d.setDouble("meetingCostAnnualSalary", 91234.5);
        d.setString("serverURL", "wss://rooms.example");
        d.setDate("lastPopoverOpenedAt", opened);
        // The length is given because the data starts with a NUL byte: without it the QByteArray
        // would stop there and be empty. The byte 0xff is not valid UTF-8, so the value cannot
        // pass through JSON as plain text.
        d.setData("outputDirectoryBookmark", QByteArray("\x00\x01\xff", 3));
        d.setStringArray("coachedExternalIds", {"a", "b"});
        d.setStringDictionary("zorvikNoteURLs", {{"note.md", "https://x/1"}});
    }
    UserDefaults d(path);
    EXPECT_EQ(d.typedBool("meetingDetectionEnabled"), false);
    EXPECT_EQ(d.typedInt("meetingReminderLeadMinutes"), 12);
    EXPECT_EQ(d.typedDouble("meetingCostAnnualSalary"), 91234.5);
    EXPECT_EQ(d.string("serverURL"), "wss://rooms.example");
    EXPECT_EQ(d.typedDate("lastPopoverOpenedAt"), opened);
    EXPECT_EQ(d.data("outputDirectoryBookmark"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.stringArray("coachedExternalIds"), (QStringList{"a", "b"}));
    EXPECT_EQ(d.stringDictionary("zorvikNoteURLs")->value("note.md"), "https://x/1");
    d.remove("serverURL");
    d.flush();
    // A new store reads the file again, which proves that the removal reached the disk and not
    // just the memory of d.
    EXPECT_FALSE(UserDefaults(path).contains("serverURL"));
}

TEST(UserDefaults, ReadsOfTheWrongTypeAreAbsentAndPlatformReadsConvert) {
    tz::test::TempDir dir;
    const QString path = dir.file("settings.json");
    writeFile(path, R"({"b":"yes","n":"42","f":2.5,"i":7,"s":"text","arr":["x",1],"date":"2026-01-01"})");
    UserDefaults d(path);
    // Typed reads want the matching JSON type, so the string "yes" is absent for typedBool, while
    // boolValue converts it to true. A missing key converts to false.
    EXPECT_EQ(d.typedBool("b"), std::nullopt);
    EXPECT_TRUE(d.boolValue("b"));
    EXPECT_FALSE(d.boolValue("absent"));
    EXPECT_EQ(d.typedInt("n"), std::nullopt);
    EXPECT_EQ(d.intValue("n"), 42);
    // 2.5 is a number but not a whole one: typedInt refuses it and intValue cuts it to 2. The
    // other direction loses nothing, so the integer 7 is accepted as the double 7.0.
    EXPECT_EQ(d.typedInt("f"), std::nullopt);
    EXPECT_EQ(d.intValue("f"), 2);
    EXPECT_EQ(d.typedDouble("i"), 7.0);
    EXPECT_EQ(d.string("i"), "7");
    EXPECT_EQ(d.string("f"), "2.5");
    // string() turns numbers into text but not arrays. In stringArray one element of another type,
    // here the 1, makes the whole list absent instead of shortening it.
    EXPECT_EQ(d.string("arr"), std::nullopt);
    EXPECT_EQ(d.stringArray("arr"), std::nullopt);
    EXPECT_EQ(d.typedDate("date"), std::nullopt);
    // Text that does not parse as a number converts to 0, so intValue cannot tell it from a stored
    // 0.
    EXPECT_EQ(d.intValue("s"), 0);
}

TEST(UserDefaults, UnparsableFileIsMovedAsideNotOverwritten) {
    tz::test::TempDir dir;
    const QString path = dir.file("settings.json");
    writeFile(path, "{ this is not json");
    UserDefaults d(path);
    EXPECT_FALSE(d.contains("anything"));
    // The wildcard stands for the varying end of the name that the unparsable file was given.
    const QStringList aside = QDir(dir.path()).entryList({"settings.json.corrupt-*"});
    // This has to be an ASSERT, since aside.first() below needs an element.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.file(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{ this is not json");
    d.setBool("x", true);
    d.flush();
    EXPECT_EQ(UserDefaults(path).typedBool("x"), true);
}

TEST(UserDefaults, FileIsPrivateToTheUser) {
    tz::test::TempDir dir;
    const QString path = dir.file("settings.json");
    // The temporary store dies at the end of this statement, which writes the file before its
    // permissions are read.
    UserDefaults(path).setString("displayName", "Ada");
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

namespace {
// A file that is missing or does not parse gives an empty object. Looking up a key in it yields an
// undefined value, so the comparisons in the tests fail cleanly.
QJsonObject readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}
}  // namespace

TEST(UserDefaults, ABurstOfChangesIsWrittenOnceOnTheEventLoop) {
    tz::test::TempDir dir;
    const QString path = dir.file("settings.json");
    UserDefaults d(path);
    d.setBool("meetingDetectionEnabled", false);
    d.setInt("meetingReminderLeadMinutes", 5);
    // Removing a key that was never set is part of the burst too and must not force an early
    // write.
    d.remove("nothing");
    d.setString("displayName", "Ada");
    EXPECT_FALSE(QFile::exists(path));  // nothing written inside the burst
    EXPECT_EQ(d.string("displayName"), "Ada");
    // Runs the write that the burst left waiting for the event loop.
    QCoreApplication::processEvents();
    const QJsonObject disk = readJson(path);
    EXPECT_EQ(disk.value("meetingDetectionEnabled"), QJsonValue(false));
    EXPECT_EQ(disk.value("meetingReminderLeadMinutes"), QJsonValue(5));
    EXPECT_EQ(disk.value("displayName"), QJsonValue("Ada"));

    // Quitting the application writes what is still pending.
    d.setString("displayName", "Grace");
    // Emits the signal by name without ending the application. With a direct connection the
    // emission happens inside this call, so the pending write is done before the file is read on
    // the next line.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_EQ(readJson(path).value("displayName"), QJsonValue("Grace"));
}

TEST(UserDefaults, HandEditsAreReadAfreshAndKeptByTheNextWrite) {
    tz::test::TempDir dir;
    const QString path = dir.file("settings.json");
    UserDefaults d(path);
    d.setInt("coachHotkeyKeyCode", 8);
    d.setString("displayName", "Ada");
    d.setBool("meetingDetectionEnabled", true);
    d.flush();

    // The user edits the file by hand while the app runs: changes one key,
    // adds one, removes one; meanwhile the app changes a key of its own.
    d.setString("displayName", "Grace");
    // "Grace" is still pending here, while the three values flushed earlier are already in the
    // file. That difference decides below which side wins for each key.
    writeFile(path, R"({"coachHotkeyKeyCode": 2, "captureAskHotkeyKeyCode": 12, "displayName": "Hand"})");
    EXPECT_EQ(d.intValue("coachHotkeyKeyCode"), 2);
    EXPECT_EQ(d.intValue("captureAskHotkeyKeyCode"), 12);
    EXPECT_FALSE(d.contains("meetingDetectionEnabled"));
    EXPECT_EQ(d.string("displayName"), "Grace");  // the app's own pending change wins its key

    d.setBool("autoScreenshotEnabled", false);
    d.flush();
    const QJsonObject disk = readJson(path);
    // The write merges the two sides: keys the app has not changed since its last write come from
    // the file, and pending ones from memory. So the hand-edited 2 stays, "Hand" gives way to
    // "Grace", and the key deleted by hand does not return.
    EXPECT_EQ(disk.value("coachHotkeyKeyCode"), QJsonValue(2));
    EXPECT_EQ(disk.value("captureAskHotkeyKeyCode"), QJsonValue(12));
    EXPECT_EQ(disk.value("displayName"), QJsonValue("Grace"));
    EXPECT_EQ(disk.value("autoScreenshotEnabled"), QJsonValue(false));
    EXPECT_FALSE(disk.contains("meetingDetectionEnabled"));

    // An edit between the app's change and its write is not erased either.
    d.setString("displayName", "Ada");
    // No getter runs between this edit and the write, so the write itself has to notice that the
    // file changed.
    writeFile(path, R"({"coachHotkeyKeyCode": 3, "captureAskHotkeyKeyCode": 12, "autoScreenshotEnabled": false})");
    QCoreApplication::processEvents();
    // Comparing the whole object also shows that no deleted key has crept back in.
    EXPECT_EQ(readJson(path), (QJsonObject{{"coachHotkeyKeyCode", 3},
                                           {"captureAskHotkeyKeyCode", 12},
                                           {"autoScreenshotEnabled", false},
                                           {"displayName", "Ada"}}));
}

TEST(UserDefaults, AHandEditThatBreaksTheFileIsMovedAsideAtTheNextWrite) {
    tz::test::TempDir dir;
    const QString path = dir.file("settings.json");
    UserDefaults d(path);
    d.setString("displayName", "Ada");
    d.flush();
    writeFile(path, "{ \"displayName\": ");  // half-saved by an editor
    EXPECT_EQ(d.string("displayName"), "Ada");  // the last good values stay
    // The file cannot be parsed, so there is nothing to merge with: the write starts from the
    // values in memory, and "Ada" survives beside the new key.
    d.setBool("meetingDetectionEnabled", false);
    d.flush();
    EXPECT_EQ(readJson(path), (QJsonObject{{"displayName", "Ada"}, {"meetingDetectionEnabled", false}}));
    const QStringList aside = QDir(dir.path()).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.file(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{ \"displayName\": ");
}
