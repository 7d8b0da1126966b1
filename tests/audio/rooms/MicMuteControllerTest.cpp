#include "audio/MicMuteController.h"
#include "core/UserDefaults.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace tz;

namespace {
class MicMuteControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir_.file("settings.json")));
    }
    void TearDown() override {
        audio_.setDefaultInputMuted(false);
        UserDefaults::setSharedForTesting(nullptr);
    }
    bool muted() { return audio_.defaultInputState().value_or(platform::AudioInputState{}).muted; }
    bool marked() { return UserDefaults::shared().typedBool(MicMuteController::mutedMarkKey).value_or(false); }

    tz::test::TempDir dir_;
    platform::PulseAudioSystem audio_;
};
}  // namespace

TEST_F(MicMuteControllerTest, MutesTheDefaultInputAndGivesItBackAfterAnUncleanExit) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    {
        MicMuteController controller(audio_);
        controller.setMuted(false);  // the first call applies even an unmute
        EXPECT_EQ(controller.lastAppliedMute(), false);
        controller.setMuted(true);
        EXPECT_TRUE(muted());
        EXPECT_TRUE(marked());
        // The app ends here without unmuting (a crash).
    }
    MicMuteController next(audio_);
    next.restoreAfterUncleanExit();
    EXPECT_FALSE(muted());
    EXPECT_FALSE(marked());

    next.setMuted(true);
    next.setMuted(false);
    EXPECT_FALSE(muted());
    EXPECT_FALSE(marked());
}

TEST_F(MicMuteControllerTest, AnAppliedValueIsNotAppliedAgain) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    MicMuteController controller(audio_);
    controller.setMuted(true);
    audio_.setDefaultInputMuted(false);  // the user unmutes by hand
    controller.setMuted(true);
    EXPECT_FALSE(muted()) << "the controller applies only changes of its own value";
    controller.reset();
    controller.setMuted(true);
    EXPECT_TRUE(muted());
}

namespace {
// A sound server that has a default input but may refuse to change its mute.
class RefusingAudioSystem final : public platform::AudioSystem {
public:
    bool refuse = false;
    bool muted = false;
    std::unique_ptr<platform::AudioCaptureStream> openCapture(platform::AudioCaptureRequest,
                                                              std::chrono::milliseconds) override {
        throw platform::AudioNoDeviceError("no capture here");
    }
    std::optional<QString> defaultInputDescription() override { return QStringLiteral("Mic"); }
    std::optional<QString> defaultOutputDescription() override { return QStringLiteral("Speakers"); }
    std::optional<platform::AudioInputState> defaultInputState() override {
        return platform::AudioInputState{muted, 1.0};
    }
    bool setDefaultInputMuted(bool value) override {
        if (refuse) return false;
        muted = value;
        return true;
    }
    int subscribe(std::function<void(platform::AudioDeviceEvent)>) override { return 1; }
    void unsubscribe(int) override {}
};
}  // namespace

TEST_F(MicMuteControllerTest, AnUnmuteThatDidNotTakeIsTriedAgainAtTheNextLaunch) {
    RefusingAudioSystem server;
    MicMuteController controller(server);
    controller.setMuted(true);
    server.refuse = true;  // the sound server refuses the unmute
    controller.setMuted(false);
    EXPECT_TRUE(server.muted);
    EXPECT_TRUE(marked()) << "the note of the mute was dropped while the microphone stays muted";

    server.refuse = false;
    MicMuteController next(server);
    next.restoreAfterUncleanExit();
    EXPECT_FALSE(server.muted);
    EXPECT_FALSE(marked());
}
