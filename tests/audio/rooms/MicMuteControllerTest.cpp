#include "SecondMicrophone.h"

#include "audio/MicMuteController.h"
#include "core/UserDefaults.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tz;
using tz::test::SecondMicrophone;
using tz::test::sourceMuted;

namespace {
constexpr auto kMain = "virtmic";

// A note as JSON text; empty when there is none.
std::string text(const QJsonValue& value) {
    if (value.isUndefined()) return {};
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString();
}
// The note of held mutes as the settings file on disk has it.
std::string markInFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return text(
        QJsonDocument::fromJson(file.readAll()).object().value(QString::fromLatin1(MicMuteController::mutedMarkKey)));
}

class MicMuteControllerTest : public ::testing::Test {
protected:
    void SetUp() override { useSettingsFile(dir_.file("settings.json")); }
    void TearDown() override {
        audio_.setDefaultInputMuted(false);
        UserDefaults::setSharedForTesting(nullptr);
    }
    // The store a launch of the app reads, over `path`.
    static void useSettingsFile(const QString& path) {
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(path));
    }
    std::string markOnDisk() const { return markInFile(dir_.file("settings.json")); }
    std::string mark() const { return text(UserDefaults::shared().value(MicMuteController::mutedMarkKey)); }

    tz::test::TempDir dir_;
    platform::PulseAudioSystem audio_;
};
}  // namespace

// The floor goes to someone else, then the user picks another microphone: the
// new default is muted too, and leaving unmutes both, whichever is the default.
TEST_F(MicMuteControllerTest, AMuteFollowsANewDefaultInputAndLeavingGivesBackEveryInputItMuted) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    SecondMicrophone second;
    ASSERT_TRUE(second.ready());
    MicMuteController controller(audio_);
    controller.setMuted(false);  // joining: nothing is held, so nothing is touched
    EXPECT_EQ(controller.lastAppliedMute(), false);
    controller.setMuted(true);
    EXPECT_TRUE(sourceMuted(kMain));
    EXPECT_EQ(markOnDisk(), R"(["virtmic"])");

    ASSERT_TRUE(tz::test::chooseDefaultSource(second.name()));
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return sourceMuted(second.name()); }, std::chrono::seconds(10)))
        << "a newly chosen microphone stays open while someone else has the floor";
    EXPECT_EQ(markOnDisk(), R"(["virtmic","tz_room_mic2"])");
    EXPECT_TRUE(sourceMuted(kMain));

    controller.setMuted(false);
    EXPECT_FALSE(sourceMuted(kMain)) << "the first microphone stays muted for good";
    EXPECT_FALSE(sourceMuted(second.name()));
    EXPECT_TRUE(mark().empty());
}

// A room muted two microphones, then the app was killed: the next launch reads
// the note as the file on disk has it and unmutes exactly those two.
TEST_F(MicMuteControllerTest, TheNextLaunchGivesBackEveryInputAKilledRunLeftMuted) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    SecondMicrophone second;
    ASSERT_TRUE(second.ready());
    const QString atKill = dir_.file("settings-at-kill.json");
    {
        MicMuteController controller(audio_);
        controller.setMuted(true);
        ASSERT_TRUE(tz::test::chooseDefaultSource(second.name()));
        ASSERT_TRUE(
            tz::test::processEventsUntil([&] { return sourceMuted(second.name()); }, std::chrono::seconds(10)));
        // The process dies here: only what reached the disk is left.
        ASSERT_TRUE(QFile::copy(dir_.file("settings.json"), atKill));
    }
    ASSERT_TRUE(sourceMuted(kMain));

    useSettingsFile(atKill);
    MicMuteController next(audio_);
    next.restoreAfterUncleanExit();
    EXPECT_FALSE(sourceMuted(kMain)) << "the microphone muted before the switch was not given back";
    EXPECT_FALSE(sourceMuted(second.name()));
    EXPECT_TRUE(mark().empty());
}

TEST_F(MicMuteControllerTest, TheFirstUnmuteOpensTheDefaultInputAndAMutedInputIsHeldAndGivenBack) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    tz::test::setSourceMuted(kMain, true);  // muted before the room was joined
    MicMuteController controller(audio_);
    controller.setMuted(false);
    EXPECT_FALSE(sourceMuted(kMain)) << "the floor after a join opens the default input";

    tz::test::setSourceMuted(kMain, true);
    controller.setMuted(true);
    EXPECT_NE(mark().find(kMain), std::string::npos) << "the muted input is noted";
    controller.setMuted(false);
    EXPECT_FALSE(sourceMuted(kMain));
    EXPECT_TRUE(mark().empty());
}

TEST_F(MicMuteControllerTest, AnAppliedValueIsNotAppliedAgain) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    MicMuteController controller(audio_);
    controller.setMuted(true);
    audio_.setDefaultInputMuted(false);  // the user unmutes by hand
    controller.setMuted(true);
    EXPECT_FALSE(sourceMuted(kMain)) << "the controller applies only changes of its own value";
    controller.reset();
    controller.setMuted(true);
    EXPECT_TRUE(sourceMuted(kMain));
}

namespace {
// A sound server with one named input that may refuse to change its mute, and
// that looks at the settings file at the moment it mutes.
class ScriptedAudioSystem final : public platform::AudioSystem {
public:
    explicit ScriptedAudioSystem(QString settingsPath) : settingsPath_(std::move(settingsPath)) {}
    bool refuse = false;
    bool muted = false;
    std::vector<std::string> markAtMute;  // the note on disk at each mute

    std::unique_ptr<platform::AudioCaptureStream> openCapture(platform::AudioCaptureRequest,
                                                              std::chrono::milliseconds) override {
        throw platform::AudioNoDeviceError("no capture here");
    }
    std::optional<QString> defaultInputDescription() override { return QStringLiteral("Mic"); }
    std::optional<QString> defaultOutputDescription() override { return QStringLiteral("Speakers"); }
    std::optional<platform::AudioInputState> defaultInputState() override {
        return platform::AudioInputState{muted, 1.0, QStringLiteral("usb-mic")};
    }
    bool setDefaultInputMuted(bool value) override { return setInputMuted(QStringLiteral("usb-mic"), value); }
    bool setInputMuted(const QString& name, bool value) override {
        if (name != QStringLiteral("usb-mic") || refuse) return false;
        if (value) markAtMute.push_back(markInFile(settingsPath_));
        muted = value;
        return true;
    }
    int subscribe(std::function<void(platform::AudioDeviceEvent)>) override { return 1; }
    void unsubscribe(int) override {}

private:
    QString settingsPath_;
};
}  // namespace

TEST_F(MicMuteControllerTest, TheNoteIsOnDiskBeforeTheInputIsMuted) {
    ScriptedAudioSystem server(dir_.file("settings.json"));
    MicMuteController controller(server);
    controller.setMuted(true);
    ASSERT_TRUE(server.muted);
    ASSERT_EQ(server.markAtMute.size(), 1u);
    EXPECT_EQ(server.markAtMute[0], R"(["usb-mic"])") << "a kill right after the mute leaves no note";
}

TEST_F(MicMuteControllerTest, AnUnmuteThatDidNotTakeIsTriedAgainAtTheNextLaunch) {
    ScriptedAudioSystem server(dir_.file("settings.json"));
    MicMuteController controller(server);
    controller.setMuted(true);
    server.refuse = true;  // the sound server refuses the unmute
    controller.setMuted(false);
    EXPECT_TRUE(server.muted);
    EXPECT_EQ(mark(), R"(["usb-mic"])") << "the note of the mute was dropped while the microphone stays muted";

    server.refuse = false;
    MicMuteController next(server);
    next.restoreAfterUncleanExit();
    EXPECT_FALSE(server.muted);
    EXPECT_TRUE(mark().empty());
}
