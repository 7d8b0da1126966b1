/*
 * Runs the real app as a child process against a settings file prepared in a temporary folder, and
 * checks that startup undoes a microphone mute an earlier run left behind. Two things carry the
 * state between test and app: the mute flag of the default PulseAudio source, read and set through
 * pactl, and the roomMutedMicrophone key in settings.json. Both have to be in place before the app
 * starts, and both are polled while it runs.
 */
#include "AppProcess.h"

#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

namespace {
// Output without "yes", empty output included, reads as not muted, so the test asserts the muted
// state before it starts the app.
bool defaultSourceMuted() {
    QByteArray out;
    tz::test::runProgram(QStringLiteral("pactl"), {"get-source-mute", "@DEFAULT_SOURCE@"}, 5000, &out);
    return out.contains("yes");
}
}  // namespace

// A room muted the microphone, then the app was killed: the next launch gives
// the microphone back and forgets the note.
TEST(RoomMuteRecovery, TheNextLaunchUnmutesAMicrophoneAKilledRunLeftMuted) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    tz::test::TempDir root;
    tz::test::AppProcess home(root.path());
    const QString settingsPath = root.path() + "/config/tavi-zorvik/settings.json";
    QFile settings(settingsPath);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(R"({"hasShownFirstLaunchNotice": true, "startAtLoginDefaultPending": false,
                       "roomMutedMicrophone": true})");
    settings.close();
    ASSERT_TRUE(tz::test::runProgram(QStringLiteral("pactl"), {"set-source-mute", "@DEFAULT_SOURCE@", "1"}));
    ASSERT_TRUE(defaultSourceMuted());

    QProcess app;
    home.start(app);
    ASSERT_TRUE(app.waitForStarted(10000));
    EXPECT_TRUE(tz::test::processEventsUntil([] { return !defaultSourceMuted(); }, std::chrono::seconds(30)));
    // The note is gone from the settings file once the app's first write is out.
    const auto noteStored = [&] {
        // Opened afresh on each poll because the app rewrites the file meanwhile; a file that
        // cannot be opened counts as still holding the note, which keeps the wait going.
        QFile file(settingsPath);
        if (!file.open(QIODevice::ReadOnly)) return true;
        return QJsonDocument::fromJson(file.readAll()).object().contains("roomMutedMicrophone");
    };
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return !noteStored(); }, std::chrono::seconds(30)));
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return app.state() == QProcess::NotRunning; },
                                             std::chrono::seconds(30)));
    // Read again after the exit: whatever the app wrote while ending must not bring the note back.
    EXPECT_FALSE(noteStored());
    tz::test::runProgram(QStringLiteral("pactl"), {"set-source-mute", "@DEFAULT_SOURCE@", "0"});
}
