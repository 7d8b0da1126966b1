/*
 * Checks that the Linux service bundle makes its sound service on first use and shares it between
 * copies, that the fake bundle answers through test doubles, and that the accessibility permission
 * follows the switch passed in. The first test also judges creation from outside, by looking for
 * the sound thread's name under /proc, so it must begin in a process where no such thread runs.
 * The other tests work through doubles, whose counters and lists show which calls got through.
 */
#include "platform/CapturePermission.h"
#include "platform/Platform.h"

#include "support/FakePlatform.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace tz;

namespace {

// Names of this process's threads.
QStringList threadNames() {
    QStringList names;
    const QDir tasks("/proc/self/task");
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The comm entry holds the thread's name followed by a newline, hence the trim. A thread
        // may end between the listing and the open; it is then skipped.
        QFile comm(tasks.filePath(id + "/comm"));
        if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

bool soundServerThreadRuns() {
    // filter() keeps names that contain this text, so a longer name that the kernel cut to 15
    // characters still matches.
    return threadNames().filter("team.zorvik.pu").size() > 0;
}

}  // namespace

TEST(Platform, TheLinuxBundleStartsNothingUntilAServiceIsUsed) {
    // A sound thread left from earlier in this process would make the checks below meaningless, so
    // the test stops here.
    ASSERT_FALSE(soundServerThreadRuns());
    {
        const platform::Platform bundle = platform::Platform::createLinux();
        // Copied before any service exists: the sharing checked below can't come from a pointer
        // that was already made.
        const platform::Platform copy = bundle;
        EXPECT_FALSE(soundServerThreadRuns());
        EXPECT_FALSE(bundle.audio.isCreated());
        // Other applications' fields: provided, and nothing made before use.
        for (bool created : {bundle.textFields.isCreated(), bundle.keyWatcher.isCreated(),
                             bundle.syntheticInput.isCreated(), bundle.activeWindow.isCreated(),
                             bundle.clipboard.isCreated()})
            EXPECT_FALSE(created);
        EXPECT_TRUE(bundle.textFields.isProvided() && bundle.keyWatcher.isProvided() &&
                    bundle.syntheticInput.isProvided() && bundle.activeWindow.isProvided() &&
                    bundle.clipboard.isProvided());
        EXPECT_TRUE(bundle.memory->physicalFootprint().has_value());
        EXPECT_EQ(bundle.clock.get().get(), &Clock::system());

        // The first use makes the service once; copies of the bundle share it.
        const std::shared_ptr<platform::AudioSystem> audio = copy.audio;
        EXPECT_TRUE(bundle.audio.isCreated());
        EXPECT_EQ(bundle.audio.get(), audio);
        // The thread names itself once it runs.
        EXPECT_TRUE(test::processEventsUntil(soundServerThreadRuns, std::chrono::seconds(5)));
    }
    // The bundle, its copy and the audio pointer went out of scope together. The check does not
    // wait, so the thread must be gone once the last reference is released.
    EXPECT_FALSE(soundServerThreadRuns());
}

TEST(Platform, TheFakeBundleServesLogicWithoutDaemons) {
    test::FakePlatform fake;
    const platform::Platform bundle = fake.bundle();
    EXPECT_FALSE(bundle.audio.isProvided());

    // Secrets: the keyring double keeps and refuses like a keyring.
    auto secrets = bundle.secrets.get();
    EXPECT_TRUE(test::runTask(secrets->write("svc", "token", "abc")));
    EXPECT_EQ(test::runTask(secrets->read("svc", "token")), QByteArray("abc"));
    fake.secrets->refuseWrites = true;
    EXPECT_FALSE(test::runTask(secrets->write("svc", "token", "new")));
    // A refused write leaves the earlier value in place.
    EXPECT_EQ(test::runTask(secrets->read("svc", "token")), QByteArray("abc"));

    // The desktop double uses the real gate.
    test::TempDir dir;
    const QString note = dir.file("note.md");
    QFile(note).open(QIODevice::WriteOnly);
    // The file exists, so the refusal comes from the gate alone; the same call succeeds once the
    // path is allowed.
    EXPECT_FALSE(bundle.desktop->revealFile(note));
    bundle.desktop->gate().allowFile(note);
    EXPECT_TRUE(bundle.desktop->revealFile(note));
    EXPECT_FALSE(bundle.desktop->openUrl(QUrl("javascript:alert(1)")));
    // One entry after two calls: the refused reveal was not recorded.
    EXPECT_EQ(fake.desktop->revealed, QStringList{note});
    EXPECT_TRUE(fake.desktop->opened.isEmpty());

    // Time is the manual clock's.
    int fired = 0;
    auto timer = bundle.clock->singleShot(Seconds(600), [&] { ++fired; });
    // Advancing by exactly the timer's 600 seconds is enough to fire it, without any real waiting.
    fake.clock->advance(Seconds(600));
    EXPECT_EQ(fired, 1);
}

TEST(CapturePermissions, AccessibilityFollowsTheSwitchTheAppIsGiven) {
    using platform::CapturePermission;
    test::FakeAccessibilitySwitch accessibility;
    const QSet<CapturePermission> always{CapturePermission::Microphone, CapturePermission::ScreenRecording};
    EXPECT_EQ(platform::CapturePermissions::allowedWith(accessibility), always);
    test::runTask(platform::CapturePermissions::requestWith(CapturePermission::Microphone, accessibility));
    // Asking for another permission must leave the accessibility switch alone.
    EXPECT_EQ(accessibility.enableRequests, 0);
    test::runTask(platform::CapturePermissions::requestWith(CapturePermission::Accessibility, accessibility));
    EXPECT_EQ(accessibility.enableRequests, 1);
    EXPECT_TRUE(platform::CapturePermissions::allowedWith(accessibility).contains(CapturePermission::Accessibility));
}
