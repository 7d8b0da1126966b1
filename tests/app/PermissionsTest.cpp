/*
 * Checks how the settings tab turns permission state into rows and buttons, and what the Linux
 * platform code reports as allowed. The view takes its inputs as callbacks, so a test changes a
 * captured variable and waits for the view to read it again. Rows are found by position: 0
 * microphone, 1 system audio, 2 screen recording, 3 accessibility. The parts that talk to the real
 * session bus or sound server come after a service check, and they save the bus switch or
 * PULSE_SERVER first to put it back at the end.
 */
#include "popover/settings/PermissionsSettingsView.h"
#include "core/ResultGate.h"
#include "platform/CapturePermission.h"
#include "platform/linux/PulseAudioSystem.h"

#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPushButton>

using namespace tz;
using tz::popover::PermissionsSettingsView;
using tz::platform::CapturePermission;
using Access = PermissionsSettingsView::Access;

namespace {

// The gate is passed by value, so the coroutine frame holds its own reference and the gate lives
// for as long as the wait is suspended.
QCoro::Task<void> waitOn(std::shared_ptr<ResultGate<void>> gate) {
    co_await gate->wait();
}
const QSet<CapturePermission> kAll{CapturePermission::Microphone, CapturePermission::ScreenRecording,
                                   CapturePermission::Accessibility};

QList<Access> accessOf(const PermissionsSettingsView& view) {
    QList<Access> result;
    for (const auto& row : view.rows()) result << row.access;
    return result;
}

// An empty result means the bus gave no valid answer, which a caller must be able to tell from an
// answer of false: the test below needs the service before it changes anything.
std::optional<bool> readBusEnabled() {
    QDBusInterface properties("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
    QDBusReply<QDBusVariant> reply = properties.call("Get", "org.a11y.Status", "IsEnabled");
    if (!reply.isValid()) return std::nullopt;
    // Properties.Get answers with a variant, so the bool is unwrapped twice: from the D-Bus
    // variant, then from the QVariant inside.
    return reply.value().variant().toBool();
}

void setBusEnabled(bool enabled) {
    QDBusInterface properties("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
    // Set takes a D-Bus variant, so the bool is wrapped; a bare bool would have the wrong
    // signature. The call waits for the reply, so a read after it sees the new value.
    properties.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(enabled)));
}
}  // namespace

TEST(PermissionsTab, RowsShowTheStatusOfEachPermission) {
    struct Case {
        const char* name;
        std::optional<bool> meetingAudio;
        QSet<CapturePermission> allowed;
        QList<Access> expected;  // Microphone, System Audio, Screen Recording, Accessibility
    };
    // Where no recording has given a verdict, system audio goes by the permission set here:
    // Allowed with all granted, ToCheck with none. A verdict wins over the set in both directions,
    // as the last two cases show: false against a full set, true against an empty one.
    const std::vector<Case> cases = {
        {"all granted", std::nullopt, kAll, {Access::Allowed, Access::Allowed, Access::Allowed, Access::Allowed}},
        {"nothing granted, no recording",
         std::nullopt,
         {},
         {Access::NotAllowed, Access::ToCheck, Access::NotAllowed, Access::NotAllowed}},
        {"recording refused system audio",
         false,
         kAll,
         {Access::Allowed, Access::NotAllowed, Access::Allowed, Access::Allowed}},
        {"recording captures system audio",
         true,
         {},
         {Access::NotAllowed, Access::Allowed, Access::NotAllowed, Access::NotAllowed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PermissionsSettingsView view(c.meetingAudio, [&] { return c.allowed; });
        view.show();  // the first read happens at once
        EXPECT_EQ(accessOf(view), c.expected);
        for (const auto& row : view.rows()) {
            // A button goes with the two states that the user can change, NotAllowed and ToCheck.
            // Unavailable, tested further down, has none.
            EXPECT_EQ(row.hasButton, row.access != Access::Allowed) << row.title.toStdString();
        }
    }
    PermissionsSettingsView view(std::nullopt, [] { return QSet<CapturePermission>{}; });
    view.show();
    EXPECT_EQ(view.rows()[1].statusText, "Check in System Settings");
    EXPECT_EQ(view.button(0)->accessibleName(), "Allow… for Microphone");
}

TEST(PermissionsTab, ARequestDisablesEveryButtonUntilItReturnsAndThenRereads) {
    QSet<CapturePermission> granted;
    auto gate = std::make_shared<ResultGate<void>>();
    std::vector<CapturePermission> requested;
    PermissionsSettingsView view(
        std::nullopt, [&] { return granted; },
        [&](CapturePermission p) {
            requested.push_back(p);
            return waitOn(gate);
        });
    view.show();
    view.button(3)->click();
    // click() runs the handler directly and the request stops at the closed gate, so its progress
    // shows without running the event loop.
    EXPECT_TRUE(view.requestInProgress());
    for (const auto& row : view.rows()) EXPECT_FALSE(row.buttonEnabled) << row.title.toStdString();
    EXPECT_EQ(requested, std::vector{CapturePermission::Accessibility});
    view.button(0)->click();  // disabled: no second request
    EXPECT_EQ(requested.size(), 1u);

    // Granted before the gate opens, since the view may read the status as soon as the request
    // returns.
    granted.insert(CapturePermission::Accessibility);
    gate->succeed();
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return !view.requestInProgress(); }));
    EXPECT_EQ(view.rows()[3].access, Access::Allowed);
    EXPECT_FALSE(view.rows()[3].hasButton);
    EXPECT_TRUE(view.rows()[0].buttonEnabled);
}

TEST(PermissionsTab, ReadsTheStatusAgainEverySecondWhileShown) {
    QSet<CapturePermission> granted;
    PermissionsSettingsView view(std::nullopt, [&] { return granted; });
    view.show();
    EXPECT_EQ(view.rows()[3].access, Access::NotAllowed);
    granted = kAll;
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return view.rows()[3].access == Access::Allowed; },
                                             std::chrono::milliseconds(2500)));
}

TEST(CapturePermissions, MicrophoneAndScreenAreOpenAndAccessibilityFollowsTheDesktopBus) {
    const auto allowed = platform::CapturePermissions::allowed();
    EXPECT_TRUE(allowed.contains(CapturePermission::Microphone));
    EXPECT_TRUE(allowed.contains(CapturePermission::ScreenRecording));
    EXPECT_FALSE(platform::CapturePermissions::needsScreenAccess(nullptr));

    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "A D-Bus session");
    // Qt switches its accessibility bridge on regardless of the bus when this variable is set, so
    // the bus property would not be the only thing that decides.
    ASSERT_FALSE(qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    const auto original = readBusEnabled();
    TZ_REQUIRE_SERVICE(original.has_value(), "The accessibility bus");
    setBusEnabled(false);
    EXPECT_FALSE(platform::CapturePermissions::allowed().contains(CapturePermission::Accessibility));
    tz::test::runTask(platform::CapturePermissions::requestFromSettings(CapturePermission::Accessibility));
    EXPECT_TRUE(platform::CapturePermissions::allowed().contains(CapturePermission::Accessibility));
    // The checks in between are EXPECTs, which do not leave the test, so a failed one does not
    // keep the setting from going back.
    setBusEnabled(*original);
}

namespace {
// A sound server that knows only its default devices' names.
class DevicesOnly final : public platform::AudioSystem {
public:
    std::optional<QString> input, output;
    std::unique_ptr<platform::AudioCaptureStream> openCapture(platform::AudioCaptureRequest,
                                                              std::chrono::milliseconds) override {
        throw platform::AudioSystemError("not here");
    }
    std::optional<QString> defaultInputDescription() override { return input; }
    std::optional<QString> defaultOutputDescription() override { return output; }
    std::optional<platform::AudioInputState> defaultInputState() override { return std::nullopt; }
    bool setDefaultInputMuted(bool) override { return false; }
    int subscribe(std::function<void(platform::AudioDeviceEvent)>) override { return 0; }
    void unsubscribe(int) override {}
};
}  // namespace

TEST(PermissionsTab, SystemAudioIsUnavailableWithAReasonWhenTheSoundServerHasNothingToRecord) {
    DevicesOnly audio;
    const struct {
        const char* name;
        // An input without an output shows that a server answers but has nothing to play on;
        // neither of them means that no server answers.
        std::optional<QString> input, output;
        const char* reason;  // null: available
    } cases[] = {
        {"output device", "Mic", "Speakers", nullptr},
        {"no output device", "Mic", std::nullopt, "The sound server has no output device"},
        {"no sound server", std::nullopt, std::nullopt, "No sound server (PulseAudio or PipeWire) answers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio.input = c.input;
        audio.output = c.output;
        const auto problem = PermissionsSettingsView::systemAudioProblem(audio);
        EXPECT_EQ(problem.has_value(), c.reason != nullptr);
        if (c.reason) {
            EXPECT_TRUE(problem->startsWith(c.reason)) << problem->toStdString();
        }

        // The row tells the truth instead of "Allowed", and offers no button that could not help.
        PermissionsSettingsView view(
            std::nullopt, [] { return kAll; }, {}, nullptr,
            [&] { return PermissionsSettingsView::systemAudioProblem(audio); });
        view.show();
        // The answer about system audio may come after show() returns, so the row is waited for
        // rather than read at once.
        ASSERT_TRUE(tz::test::processEventsUntil(
            [&] { return view.rows()[1].access == (c.reason ? Access::Unavailable : Access::Allowed); }));
        const auto row = view.rows()[1];
        EXPECT_FALSE(row.hasButton);
        EXPECT_EQ(row.statusText, c.reason ? "Unavailable" : "Allowed");
        if (c.reason) {
            EXPECT_EQ(row.explanation, *problem);
        }
        EXPECT_EQ(view.rows()[2].access, Access::Allowed) << "screenshots do not need the sound server";
    }
    // A recording's own verdict still wins.
    PermissionsSettingsView recording(
        true, [] { return kAll; }, {}, nullptr, [] { return QString("down"); });
    recording.show();
    // The predicate never holds, so this runs the event loop for the full 200 ms, time for the
    // "down" answer to replace the row if it could.
    tz::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(recording.rows()[1].access, Access::Allowed);
}

TEST(PermissionsTab, TheRealSoundServerAnswersAndAMissingOneIsReported) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "A PulseAudio server");
    {
        platform::PulseAudioSystem running;
        EXPECT_EQ(PermissionsSettingsView::systemAudioProblem(running), std::nullopt);
    }
    tz::test::TempDir dir;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).toUtf8());
    {
        platform::PulseAudioSystem missing;
        const auto problem = PermissionsSettingsView::systemAudioProblem(missing);
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->startsWith("No sound server")) << problem->toStdString();
    }
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; testing for null puts back either case as it was.
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}
