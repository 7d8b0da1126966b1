/*
 * Tests what Settings keeps for meeting notes: external ids, note addresses, calendar contexts,
 * bounded lists and dismissed names. Every test has a settings file of its own, writes through
 * Settings and then looks at the stored form, through onDisk() or the store itself, or reads it
 * back. One rule returns in several tests: a stored value with any part of the wrong type reads as
 * empty as a whole, and the next write replaces it.
 */
#include "core/Settings.h"

#include "SettingsFixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

using namespace tz;

namespace {

class NoteRecords : public tz::test::SettingsFixture {
protected:
    // The contexts are a JSON document inside a data value, so they need a parse of their own. A
    // missing key gives an empty object.
    QJsonObject storedContexts() {
        const auto data = defaults().data("meetingCalendarContexts");
        return data ? QJsonDocument::fromJson(*data).object() : QJsonObject();
    }
};

QString noteName(int i) {
    // Two digits with a leading zero: 1 gives "2026-12-01 09-00 Meeting.md". 41 is no real day,
    // but the name only has to be distinct.
    return QString("2026-12-%1 09-00 Meeting.md").arg(i, 2, 10, QChar('0'));
}

TEST_F(NoteRecords, ExternalIdIsMadeOnceAndKept) {
    const QString id = Settings::meetingExternalId("a.md");
    EXPECT_TRUE(
        QRegularExpression("^tavi-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch())
        << id.toStdString();
    // Called for its flush: a write still pending would change the time stamp set below.
    onDisk();
    // A second read must not write: the file keeps its old time stamp.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-1);
    {
        QFile f(settingsPath());
        // ReadWrite keeps the content, whereas WriteOnly alone would empty the file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(Settings::meetingExternalId("a.md"), id);
    QCoreApplication::processEvents();
    // Compared in whole seconds, because a file system may store times more coarsely than
    // QDateTime does.
    EXPECT_EQ(QFileInfo(settingsPath()).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    // Comes after the time stamp check, since asking for an unknown note makes an id and stores
    // it.
    EXPECT_NE(Settings::meetingExternalId("b.md"), id);

    Settings::setMeetingExternalId("tavi-live-1", "a.md");
    EXPECT_EQ(Settings::meetingExternalId("a.md"), "tavi-live-1");

    // A dictionary with a value that is not a string reads as empty and is replaced.
    storeRaw({{"meetingExternalIds", QJsonObject{{"a.md", "x"}, {"c.md", 3}}}});
    Settings::setMeetingExternalId("y", "b.md");
    // The 3 under "c.md" spoils the whole dictionary, so the valid entry for "a.md" is gone too.
    EXPECT_EQ(onDisk().value("meetingExternalIds"), (QJsonObject{{"b.md", "y"}}));
}

TEST_F(NoteRecords, NoteAddressesAreSetAndRemoved) {
    Settings::setZorvikNoteURL(QUrl("https://app.zorvik.example/notes/1?a=b c"), "a.md");
    Settings::setZorvikNoteURL(QUrl("https://app.zorvik.example/notes/2"), "b.md");
    // The address is stored percent-encoded: the space in the query becomes %20.
    EXPECT_EQ(Settings::zorvikNoteURLs().value("a.md"), "https://app.zorvik.example/notes/1?a=b%20c");
    Settings::setZorvikNoteURL(std::nullopt, "a.md");
    // Removing an address that was never set leaves the others as they are.
    Settings::setZorvikNoteURL(std::nullopt, "missing.md");
    EXPECT_EQ(onDisk().value("zorvikNoteURLs"), (QJsonObject{{"b.md", "https://app.zorvik.example/notes/2"}}));
}

TEST_F(NoteRecords, CalendarContextsRoundTripInTheirStoredForm) {
    const Settings::MeetingCalendarContext full{"series-1", "Weekly", {"a@example.com", "b@example.com"}};
    const Settings::MeetingCalendarContext bare{std::nullopt, std::nullopt, {}};
    Settings::setMeetingCalendarContext(full, "a.md");
    Settings::setMeetingCalendarContext(bare, "b.md");
    // A new store object makes sure that the contexts below come from the file and not from the
    // first store's memory.
    reopen();
    EXPECT_EQ(Settings::meetingCalendarContext("a.md"), full);
    EXPECT_EQ(Settings::meetingCalendarContext("b.md"), bare);
    EXPECT_EQ(Settings::meetingCalendarContext("c.md"), std::nullopt);

    const auto data = defaults().data("meetingCalendarContexts");
    ASSERT_TRUE(data);
    // None of the stored values contains a space, so one could only come from indented JSON.
    EXPECT_FALSE(data->contains(' ')) << "compact form";
    const QJsonObject root = storedContexts();
    // A JSON object does not keep the order of insertion, so the names are listed separately,
    // oldest first.
    EXPECT_EQ(root.value("order"), QJsonArray({"a.md", "b.md"}));
    // Absent optional values are left out instead of written as null, while the e-mail list is
    // written even when empty.
    EXPECT_EQ(root.value("contexts").toObject().value("b.md"), (QJsonObject{{"attendeeEmails", QJsonArray()}}));
}

TEST_F(NoteRecords, UnreadableContextDocumentsReadEmptyAndAreReplaced) {
    const std::vector<QByteArray> documents{
        R"({"contexts":{"a.md":{"attendeeEmails":[]}}})",                    // no order
        R"({"order":["a.md"],"contexts":{"a.md":{"title":"T"}}})",           // a context without e-mails
        R"({"order":["a.md"],"contexts":{"a.md":{"attendeeEmails":[1]}}})",  // e-mails of the wrong type
        R"({"order":["a.md"],"contexts":{"a.md":{"title":5,"attendeeEmails":[]}}})",
        "not json",
    };
    for (const QByteArray& document : documents) {
        SCOPED_TRACE(document.toStdString());
        storeRaw({});
        defaults().setData("meetingCalendarContexts", document);
        EXPECT_EQ(Settings::meetingCalendarContext("a.md"), std::nullopt);
        Settings::setMeetingCalendarContext({std::nullopt, "New", {}}, "n.md");
        // Only the new note is listed: nothing of the unreadable document is carried over.
        EXPECT_EQ(storedContexts().value("order"), QJsonArray({"n.md"}));
    }
    // Unknown members and any member order are accepted.
    defaults().setData("meetingCalendarContexts",
                       R"({"extra":1,"contexts":{"a.md":{"attendeeEmails":["x@example.com"],"title":"T","more":[]}},)"
                       R"("order":["a.md"]})");
    EXPECT_EQ(Settings::meetingCalendarContext("a.md"),
              (Settings::MeetingCalendarContext{std::nullopt, "T", {"x@example.com"}}));
}

TEST_F(NoteRecords, CalendarContextsKeepTheNewestFortyByFirstStore) {
    for (int i = 1; i <= 40; ++i)
        Settings::setMeetingCalendarContext({std::nullopt, QString::number(i), {}}, noteName(i));
    // Replacing the oldest does not make it newer.
    Settings::setMeetingCalendarContext({std::nullopt, "replaced", {}}, noteName(1));
    EXPECT_EQ(Settings::meetingCalendarContext(noteName(1))->title, "replaced");
    // The 41st name exceeds the limit of forty. Name 1 has to go although it was just rewritten,
    // because its place dates from its first store, and name 2 becomes the oldest.
    Settings::setMeetingCalendarContext({std::nullopt, "41", {}}, noteName(41));

    EXPECT_EQ(Settings::meetingCalendarContext(noteName(1)), std::nullopt);
    EXPECT_EQ(Settings::meetingCalendarContext(noteName(2))->title, "2");
    EXPECT_EQ(Settings::meetingCalendarContext(noteName(41))->title, "41");
    const QJsonObject root = storedContexts();
    EXPECT_EQ(root.value("order").toArray().size(), 40);
    EXPECT_EQ(root.value("order").toArray().first(), noteName(2));
    // The context is dropped together with its entry in the order, so both stay at forty.
    EXPECT_EQ(root.value("contexts").toObject().size(), 40);
}

TEST_F(NoteRecords, BoundedListsKeepTheNewestAndIgnoreRepeats) {
    // Both lists follow the same rules and differ only in key and bound, so function pointers let
    // one loop test them.
    struct Case {
        const char* key;
        void (*add)(const QString&);
        QStringList (*read)();
        int bound;
    };
    const std::vector<Case> cases{
        {"coachedExternalIds", Settings::addCoachedExternalId, Settings::coachedExternalIds, 20},
        {"remindedMeetingKeys", Settings::addRemindedMeetingKey, Settings::remindedMeetingKeys, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        storeRaw({});
        for (int i = 0; i < c.bound; ++i) c.add(QString("v%1").arg(i));
        // The oldest, added again, keeps its place and is the next to go.
        c.add("v0");
        EXPECT_EQ(c.read().first(), "v0");
        EXPECT_EQ(c.read().size(), c.bound);
        // With a bound of 20 the list holds v0 to v19; "new" pushes out v0, and the list runs from
        // v1 to "new".
        c.add("new");
        const QStringList values = c.read();
        EXPECT_EQ(values.size(), c.bound);
        EXPECT_EQ(values.first(), "v1");
        EXPECT_EQ(values.last(), "new");
        EXPECT_EQ(onDisk().value(c.key).toArray().size(), c.bound);

        // A stored list that is not all strings reads as empty.
        storeRaw({{c.key, QJsonArray{"a", 1}}});
        EXPECT_TRUE(c.read().isEmpty());
        c.add("b");
        EXPECT_EQ(c.read(), QStringList{"b"});
    }
}

TEST_F(NoteRecords, DismissedNamesAreStoredSorted) {
    // A set has no order of its own; sorting makes equal sets give equal files. "A.md" and "a.md"
    // differ in case and remain two entries.
    Settings::setDismissedRecentNoteFileNames({"c.md", "A.md", "b.md", "a.md"});
    EXPECT_EQ(onDisk().value("dismissedRecentNoteFileNames"), QJsonArray({"A.md", "a.md", "b.md", "c.md"}));
    EXPECT_EQ(Settings::dismissedRecentNoteFileNames(), (QSet<QString>{"a.md", "A.md", "b.md", "c.md"}));
    Settings::setDismissedRecentNoteFileNames({});
    // An empty set is stored as an empty array; the key is not removed.
    EXPECT_EQ(onDisk().value("dismissedRecentNoteFileNames"), QJsonArray());
}

}  // namespace
