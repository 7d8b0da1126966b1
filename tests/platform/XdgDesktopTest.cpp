/*
 * Drives the desktop wrapper against receivers living in the test process: URL handlers that catch
 * what would be opened, and a bus object that plays the file manager. Both registrations reach
 * beyond a single test, so each test gives back what it took. Where delivery may come later, the
 * test runs the event loop until the receiver has recorded something.
 */
#include "platform/linux/XdgDesktop.h"

#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>
#include <QObject>
#include <QUrl>

#include <functional>

using tz::platform::XdgDesktop;

namespace {

// Runs the event loop in slices of up to 20 ms, because queued calls reach objects on this thread
// only while events are processed. The condition is tested again after the loop, so success in the
// last slice still counts.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Creates no directories, so the parent must already exist.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

// Receives what the app hands to the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Qt keeps one handler per scheme for the whole process and calls it by the name given here,
    // so that name must match the slot.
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
    // The second argument goes unused but stays in the signature, since the slot has to fit the
    // arguments of the bus call.
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

namespace {

TEST(XdgDesktop, OpensOnlyWhatTheGateAllows) {
    // The refused schemes get handlers too, so a URL that slipped through would show up in the
    // recorded list.
    OpenedUrls opened({"https", "http", "file", "javascript", "corvalis"});
    tz::test::TempDir dir;
    const QString note = dir.file("note.md");
    touch(note);
    XdgDesktop desktop;
    EXPECT_TRUE(desktop.openUrl(QUrl("https://meet.example/j")));
    EXPECT_FALSE(desktop.openUrl(QUrl("javascript:alert(1)")));
    EXPECT_FALSE(desktop.openUrl(QUrl("corvalis://auth?token=secret")));
    EXPECT_FALSE(desktop.openUrl(QUrl::fromLocalFile(note)));
    // The same file URL was refused just before; recording its folder through the accessor must
    // affect the gate that this desktop consults.
    desktop.gate().allowFolder(dir.path());
    EXPECT_TRUE(desktop.openUrl(QUrl::fromLocalFile(note)));
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl("https://meet.example/j"), QUrl::fromLocalFile(note)}));
    EXPECT_FALSE(desktop.revealFile("/etc/passwd"));
}

TEST(XdgDesktop, AsksTheFileManagerToSelectTheFile) {
    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "the session bus");
    QDBusConnection bus = QDBusConnection::sessionBus();
    FileManagerPeer peer;
    // The object is exported before the name is claimed, so a caller that finds the name also
    // finds the object. Claiming fails if another process owns the name.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &peer, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    OpenedUrls opened({"file"});

    tz::test::TempDir dir;
    // The space and the # must arrive as %20 and %23; a bare # would start a fragment and cut the
    // path short when converted back.
    const QString note = dir.file("2026-12-16 09-00 Weekly #1.md");
    touch(note);
    XdgDesktop desktop;
    desktop.gate().allowFolder(dir.path());
    EXPECT_TRUE(desktop.revealFile(note));
    EXPECT_TRUE(waitUntil([&] { return !peer.shown.isEmpty(); }));
    ASSERT_EQ(peer.shown.size(), 1);
    EXPECT_EQ(peer.shown[0], QStringList{QUrl::fromLocalFile(note).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(QUrl(peer.shown[0][0]).toLocalFile(), note);
    EXPECT_TRUE(opened.urls.isEmpty());

    // Frees the name so that a later test can see what happens when nobody answers.
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
}

TEST(XdgDesktop, OpensTheFolderWhenNoFileManagerAnswers) {
    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "the session bus");
    const auto activatable = QDBusConnection::sessionBus().interface()->activatableServiceNames().value();
    // The bus starts an activatable service on demand, so the call would be answered and the
    // fallback never reached.
    if (activatable.contains("org.freedesktop.FileManager1")) GTEST_SKIP() << "a real file manager would start";
    OpenedUrls opened({"file"});
    tz::test::TempDir dir;
    touch(dir.file("note.md"));
    XdgDesktop desktop;
    // Only the file is recorded, yet the fallback hands over its parent folder.
    desktop.gate().allowFile(dir.file("note.md"));
    EXPECT_TRUE(desktop.revealFile(dir.file("note.md")));
    EXPECT_TRUE(waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

}  // namespace

#include "XdgDesktopTest.moc"
