#include "core/CalendarLinks.h"
#include "core/InstallLocation.h"
#include "core/NoteReveal.h"

#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <functional>

using namespace tz;

namespace {

bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace

// Receives what the app hands to the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    explicit OpenedUrls(const QStringList& schemes) : schemes_(schemes) {
        for (const QString& s : schemes_) QDesktopServices::setUrlHandler(s, this, "open");
    }
    ~OpenedUrls() override {
        for (const QString& s : schemes_) QDesktopServices::unsetUrlHandler(s);
    }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }

private:
    QStringList schemes_;
};

// A file manager on the session bus that records what it was asked to show.
class FileManagerPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

namespace {

TEST(CalendarLinks, PicksTheCalendarPageThenTheJoinLink) {
    struct Case {
        std::optional<QString> calendar;
        QString join;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {"https://calendar.example/event/1", "https://meet.example/abc", "https://calendar.example/event/1"},
        {"webcal://calendar.example/event/1", "https://meet.example/abc", "https://meet.example/abc"},
        {"https:///no-host", "https://meet.example/abc", "https://meet.example/abc"},
        {std::nullopt, "HTTPS://meet.example/abc", "HTTPS://meet.example/abc"},
        {"HtTp://calendar.example/x", "", "HtTp://calendar.example/x"},
        {std::nullopt, "meet.example/abc", std::nullopt},
        {"", "", std::nullopt},
        {"javascript:alert(1)", "file:///etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calendar.value_or("(none)").toStdString() + " | " + c.join.toStdString());
        const auto target = CalendarLinks::eventTarget(c.calendar, c.join);
        EXPECT_EQ(target.has_value(), c.expected.has_value());
        if (target && c.expected) {
            EXPECT_EQ(target->toString().toLower(), c.expected->toLower());
        }
    }
}

TEST(CalendarLinks, OpenHandsTheTargetToTheDesktop) {
    OpenedUrls opened({"https", "http", "webcal"});
    EXPECT_TRUE(CalendarLinks::openCalendarEvent(QString("webcal://c.example/1"), "https://meet.example/j"));
    EXPECT_FALSE(CalendarLinks::openCalendarEvent(std::nullopt, "meet.example/j"));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://meet.example/j")});
}

TEST(InstallLocation, OnlyInstalledPrefixesCount) {
    const QString home = "/home/ana";
    const std::vector<std::pair<QString, bool>> cases{
        {"/usr/bin/tavi-zorvik", true},
        {"/usr/local/bin/tavi-zorvik", true},
        {"/opt/tavi-zorvik/bin/tavi-zorvik", true},
        {"/home/ana/.local/bin/tavi-zorvik", true},
        {"/home/ana/.local/opt/tz/tavi-zorvik", true},
        {"/usrlocal/tavi-zorvik", false},
        {"/optional/tavi-zorvik", false},
        {"/home/ana/.localstuff/tavi-zorvik", false},
        {"/home/ana/tavi-zorvik", false},
        {"/home/ana/Downloads/tavi-zorvik", false},
        {"/home/ana/src/tz/build/src/tavi-zorvik", false},
        {"/tmp/.mount_tavi123/usr/bin/tavi-zorvik", false},
        {"/home/bob/.local/bin/tavi-zorvik", false},
        {"/USR/bin/tavi-zorvik", false},
    };
    for (const auto& [path, installed] : cases) {
        EXPECT_EQ(InstallLocation::isInstalledInApplications(path, home), installed) << path.toStdString();
        EXPECT_EQ(InstallLocation::isInstalledInApplications(path, home + "/"), installed) << path.toStdString();
    }
    // The test program runs from the build folder.
    EXPECT_FALSE(InstallLocation::isInstalledInApplications());
}

TEST(NoteReveal, AsksTheFileManagerToSelectTheNote) {
    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "the session bus");
    QDBusConnection bus = QDBusConnection::sessionBus();
    FileManagerPeer peer;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &peer, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    OpenedUrls opened({"file"});

    tz::test::TempDir dir;
    const QString note = dir.file("2026-12-16 09-00 Weekly #1.md");
    NoteReveal::reveal(note);
    EXPECT_TRUE(waitUntil([&] { return !peer.shown.isEmpty(); }));
    ASSERT_EQ(peer.shown.size(), 1);
    EXPECT_EQ(peer.shown[0], QStringList{QUrl::fromLocalFile(note).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(QUrl(peer.shown[0][0]).toLocalFile(), note);
    EXPECT_TRUE(opened.urls.isEmpty());

    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
}

TEST(NoteReveal, OpensTheFolderWhenNoFileManagerAnswers) {
    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "the session bus");
    const auto activatable = QDBusConnection::sessionBus().interface()->activatableServiceNames().value();
    if (activatable.contains("org.freedesktop.FileManager1")) GTEST_SKIP() << "a real file manager would start";
    OpenedUrls opened({"file"});
    tz::test::TempDir dir;
    NoteReveal::reveal(dir.file("note.md"));
    EXPECT_TRUE(waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

}  // namespace

#include "DesktopLinksTest.moc"
