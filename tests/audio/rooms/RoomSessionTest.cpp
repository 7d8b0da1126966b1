/*
 * Drives a RoomSession from the join form to leaving, against a WebSocket server on loopback and
 * the sound server of the machine. The session reads and publishes application state through the
 * RoomHost callbacks, which the fixture ties to HostState, so tests fill in the form there and
 * read status, errors and mute from it. Two kinds of time are in play: clock.advance() moves level
 * reports and reconnects, while sockets and the microphone start need real time in the event loop.
 */
#include "RoomServer.h"

#include "account/AuthTestFixture.h"
#include "app/RoomSession.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <qcoro/qcorotimer.h>

using namespace tz;
using namespace tz::app;
using tz::MicMuteController;

namespace {
// Runs the event loop for up to ms of real time; the test clock does not move. With a condition
// that stays false it is a plain pause, which lets late socket events arrive before a test checks
// that they changed nothing.
bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    return tz::test::processEventsUntil(condition, std::chrono::milliseconds(ms));
}

// The room form and published state as the central state keeps them.
struct HostState {
    QString displayName = QStringLiteral("Ana");
    // The spaces and lower case have to be gone in the join, which carries ABC1.
    QString roomCode = QStringLiteral(" abc1 ");
    QString serverURL;
    ConnectionStatus status = ConnectionStatus::Disconnected;
    QString lastError;
    QString lastErrorCode;
    bool isMicMuted = false;
    int handOvers = 0;
    bool microphoneFails = false;
    std::optional<qint64> credits;
};

class RoomSessionTest : public tz::test::AuthTest {
protected:
    // The base comes first because the session takes auth and clock from it. The callbacks capture
    // the fixture, so a test can change state_ later and the next call sees the new value.
    void SetUp() override {
        AuthTest::SetUp();
        state_.serverURL = roomServer_.url().toString();
        mute_ = std::make_unique<MicMuteController>(audio_);
        RoomHost host;
        host.displayName = [this] { return state_.displayName; };
        host.roomCode = [this] { return state_.roomCode; };
        host.setRoomCode = [this](const QString& code) { state_.roomCode = code; };
        host.serverURL = [this] { return state_.serverURL; };
        host.status = [this] { return state_.status; };
        host.setStatus = [this](ConnectionStatus status) { state_.status = status; };
        host.setLastError = [this](const QString& text) { state_.lastError = text; };
        host.setLastErrorCode = [this](const QString& code) { state_.lastErrorCode = code; };
        host.setIsMicMuted = [this](bool muted) { state_.isMicMuted = muted; };
        host.updateMeetingDetector = [] {};
        host.isPreparingForTermination = [] { return false; };
        host.startMicrophone = [this] { return startMicrophone(); };
        host.handOverMicrophone = [this] { ++state_.handOvers; };
        host.micLevel = [] { return 0.25; };
        host.setCreditBalance = [this](qint64 balance) { state_.credits = balance; };
        session_ = std::make_unique<RoomSession>(std::move(host), *auth, *mute_, QStringLiteral("me-1"), clock);
    }
    void TearDown() override {
        // The session goes first, while auth, the mute controller and the state behind its
        // callbacks still exist. The mute lives in the sound server, so it is cleared here to keep
        // it from the next test.
        session_.reset();
        audio_.setDefaultInputMuted(false);
        AuthTest::TearDown();
    }

    bool deviceMuted() { return audio_.defaultInputState().value_or(platform::AudioInputState{}).muted; }
    // Starting the capture takes a moment, as it does with a real device.
    QCoro::Task<void> startMicrophone() {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        // connect() returns while this waits. These 50 ms are the window in which a test presses
        // connect again or leaves.
        co_await timer;
        if (state_.microphoneFails) throw std::runtime_error("No usable microphone found");
    }
    // Needs a connected client. Keys in extra replace the defaults; without participants the
    // decoder makes an empty list.
    void sendState(const QJsonObject& extra) {
        QJsonObject message{{"type", "state"}, {"roomCode", "ABC1"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) message.insert(it.key(), it.value());
        roomServer_.current()->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }
    std::vector<QJsonObject> receivedOfType(const QString& type) {
        std::vector<QJsonObject> out;
        for (const QByteArray& bytes : roomServer_.received()) {
            const QJsonObject object = QJsonDocument::fromJson(bytes).object();
            if (object.value("type") == type) out.push_back(object);
        }
        return out;
    }

    tz::test::RoomServer roomServer_;
    platform::PulseAudioSystem audio_;
    std::unique_ptr<MicMuteController> mute_;
    HostState state_;
    std::unique_ptr<RoomSession> session_;
};
}  // namespace

TEST_F(RoomSessionTest, RefusesWhatCannotBeJoined) {
    // The form is valid here, so the missing sign-in alone causes the refusal.
    session_->connect();
    EXPECT_EQ(state_.lastError, QStringLiteral("Sign in with your Zorvik Team account first."));
    signInApp("ana@x.example", "app-token");

    struct Case {
        QString name;
        QString code;
        QString server;
        QString error;
        QString savedCode;
    };
    const QString good = roomServer_.url().toString();
    const Case cases[] = {
        {"  ", "abc1", good, "Please enter a display name.", "ABC1"},
        {"Ana", "ab", good, "Group code must be 3-8 letters or digits.", "AB"},
        {"Ana", "abcdefghi", good, "Group code must be 3-8 letters or digits.", "ABCDEFGHI"},
        {"Ana", "äbc1", good, "Group code must be 3-8 letters or digits.", "ÄBC1"},
        {"Ana", "abc1", "https://rooms.example/room", "Server URL must start with ws:// or wss://", "ABC1"},
        {"Ana", "abc1", "WSS://rooms.example/room", "Server URL must start with ws:// or wss://", "ABC1"},
        {"Ana", "abc1", "ws://rooms.example/room",
         "Server URL must start with wss:// — ws:// is only for a room server on this computer", "ABC1"},
    };
    for (const Case& c : cases) {
        state_.displayName = c.name;
        state_.roomCode = c.code;
        state_.serverURL = c.server;
        session_->connect();
        EXPECT_EQ(state_.lastError, c.error) << c.code.toStdString() << " " << c.server.toStdString();
        EXPECT_EQ(state_.roomCode, c.savedCode);
        EXPECT_EQ(state_.status, ConnectionStatus::Disconnected);
    }
}

TEST_F(RoomSessionTest, JoinsReportsLevelsAndMutesWhileSomeoneElseHasTheFloor) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    signInApp("ana@x.example", "app-token");
    state_.serverURL = "  " + roomServer_.url().toString() + " ";
    session_->connect();
    session_->connect();  // a second press while the first start runs does nothing
    EXPECT_EQ(state_.status, ConnectionStatus::Connecting);
    ASSERT_TRUE(waitFor([&] { return state_.status == ConnectionStatus::Connected; }));
    EXPECT_EQ(roomServer_.connections(), 1);
    ASSERT_TRUE(waitFor([&] { return !receivedOfType("join").empty(); }));
    const QJsonObject join = receivedOfType("join").front();
    EXPECT_EQ(join.value("roomCode"), "ABC1");
    EXPECT_EQ(join.value("participantId"), "me-1");
    EXPECT_EQ(join.value("name"), "Ana");
    EXPECT_EQ(join.value("idToken"), "app-token");
    EXPECT_EQ(join.value("authProvider"), "zorvik-app");

    // Two steps of 0.2 s on the clock bring two level reports, with the 0.25 that micLevel
    // returns.
    clock.advance(Seconds(0.2));
    clock.advance(Seconds(0.2));
    ASSERT_TRUE(waitFor([&] { return receivedOfType("level").size() == 2; }));
    EXPECT_EQ(receivedOfType("level").front().value("level").toDouble(), 0.25);

    const QJsonArray people{QJsonObject{{"id", "me-1"}, {"name", "Ana"}, {"level", 0.1}, {"isActive", false}, {"hasClaim", false}},
                            QJsonObject{{"id", "bo-2"}, {"name", "Bo"}, {"level", 0.7}, {"isActive", true}, {"hasClaim", true}}};
    sendState({{"activeSpeakerId", "bo-2"}, {"claimedById", "bo-2"}, {"participants", people}});
    ASSERT_TRUE(waitFor([&] { return state_.isMicMuted; }));
    EXPECT_TRUE(deviceMuted());
    EXPECT_EQ(session_->activeSpeaker()->name, "Bo");
    EXPECT_EQ(session_->claimHolder()->id, "bo-2");
    EXPECT_FALSE(session_->youAreLive());

    // No participants here: being live follows from the speaker id being our own me-1, not from
    // the list.
    sendState({{"activeSpeakerId", "me-1"}});
    ASSERT_TRUE(waitFor([&] { return !state_.isMicMuted; }));
    EXPECT_FALSE(deviceMuted());
    EXPECT_TRUE(session_->youAreLive());

    sendState({{"claimedById", "bo-2"}});  // a claim without an active speaker does not mute
    // The mute flag is already false, so waiting for it would pass before the message arrives. The
    // room losing its active speaker shows that the message was handled.
    ASSERT_TRUE(waitFor([&] { return session_->room() && !session_->room()->activeSpeakerId; }));
    EXPECT_FALSE(state_.isMicMuted);

    // The floor goes to Bo, then the connection drops: the microphone comes back.
    sendState({{"activeSpeakerId", "bo-2"}});
    ASSERT_TRUE(waitFor([&] { return state_.isMicMuted; }));
    roomServer_.current()->close(QWebSocketProtocol::CloseCodeGoingAway);
    // A dropped connection leads to Connecting, as the session tries again by itself; by then the
    // room is gone and the mute undone.
    ASSERT_TRUE(waitFor([&] { return state_.status == ConnectionStatus::Connecting; }));
    EXPECT_FALSE(state_.isMicMuted);
    EXPECT_FALSE(deviceMuted());
    EXPECT_FALSE(session_->room().has_value());

    // After the reconnect the join is sent again.
    roomServer_.clear();
    // The reconnect waits on the test clock and is due within these 2 s. The record was cleared
    // before, so the join found here is a new one.
    clock.advance(Seconds(2));
    ASSERT_TRUE(waitFor([&] { return !receivedOfType("join").empty(); }));
    EXPECT_EQ(roomServer_.connections(), 2);

    session_->claimMic();
    session_->releaseMic();
    // One connection keeps the order of messages: once the release is here, the claim sent before
    // it has arrived too.
    ASSERT_TRUE(waitFor([&] { return !receivedOfType("release").empty(); }));
    EXPECT_EQ(receivedOfType("claim").size(), 1u);

    roomServer_.current()->sendTextMessage(R"({"type":"credits","balance":41.7})");
    ASSERT_TRUE(waitFor([&] { return state_.credits.has_value(); }));
    EXPECT_EQ(*state_.credits, 41);

    // Leaving while muted gives the microphone back.
    sendState({{"activeSpeakerId", "bo-2"}});
    ASSERT_TRUE(waitFor([&] { return deviceMuted(); }));
    const int handOvers = state_.handOvers;
    session_->disconnect();
    // No wait in between: the microphone has to be back when disconnect() returns.
    EXPECT_FALSE(deviceMuted());
    EXPECT_FALSE(state_.isMicMuted);
    EXPECT_EQ(state_.status, ConnectionStatus::Disconnected);
    EXPECT_EQ(state_.handOvers, handOvers + 1);
    // Time for the socket to close; a wanted leave must not be reported as a lost connection.
    waitFor([] { return false; }, 200);
    EXPECT_NE(state_.lastError, QStringLiteral("Connection lost."));
}

TEST_F(RoomSessionTest, ServerErrorsEndTheRoomOnlyForAccountCodes) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    signInApp("ana@x.example", "app-token");
    session_->connect();
    ASSERT_TRUE(waitFor([&] { return state_.status == ConnectionStatus::Connected; }));

    roomServer_.current()->sendTextMessage(R"({"type":"error","message":"Slow down"})");
    ASSERT_TRUE(waitFor([&] { return state_.lastError == "Slow down"; }));
    EXPECT_EQ(state_.status, ConnectionStatus::Connected);

    roomServer_.current()->sendTextMessage(R"({"type":"error","message":"No credits left","code":"insufficient_credits"})");
    ASSERT_TRUE(waitFor([&] { return state_.status == ConnectionStatus::Disconnected; }));
    // The close that follows must not replace the server's message with one of its own.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(state_.lastError, "No credits left");
    EXPECT_EQ(state_.lastErrorCode, "insufficient_credits");
}

TEST_F(RoomSessionTest, AMicrophoneThatCannotStartEndsTheConnectionStart) {
    signInApp("ana@x.example", "app-token");
    state_.microphoneFails = true;
    session_->connect();
    // connect() sets Connecting before it returns, so this cannot pass on the initial
    // Disconnected.
    ASSERT_TRUE(waitFor([&] { return state_.status == ConnectionStatus::Disconnected; }));
    EXPECT_EQ(state_.lastError, QStringLiteral("Could not start audio capture: No usable microphone found"));
    EXPECT_EQ(state_.handOvers, 1);
    // The microphone starts before the socket is opened, so a failed start does not reach the
    // server.
    EXPECT_EQ(roomServer_.connections(), 0);
}

TEST_F(RoomSessionTest, LeavingWhileNotMutedLeavesTheDeviceAlone) {
    TZ_REQUIRE_SERVICE(tz::test::hasPulseAudio(), "PulseAudio");
    signInApp("ana@x.example", "app-token");
    session_->connect();
    ASSERT_TRUE(waitFor([&] { return state_.status == ConnectionStatus::Connected; }));
    sendState({{"activeSpeakerId", "me-1"}});
    ASSERT_TRUE(waitFor([&] { return session_->room().has_value(); }));
    EXPECT_FALSE(state_.isMicMuted);

    // Goes past the mute controller, which therefore does not hold this mute as its own.
    audio_.setDefaultInputMuted(true);  // the user mutes the microphone by hand
    session_->disconnect();
    waitFor([] { return false; }, 300);  // the socket's late announcement arrives
    EXPECT_TRUE(deviceMuted()) << "leaving gave the user's own mute away";
    EXPECT_FALSE(state_.isMicMuted);
    EXPECT_EQ(state_.status, ConnectionStatus::Disconnected);
}

TEST_F(RoomSessionTest, LeavingDuringTheStartConnectsNothing) {
    signInApp("ana@x.example", "app-token");
    session_->connect();
    session_->disconnect();
    waitFor([] { return false; }, 300);  // the microphone start ends meanwhile
    EXPECT_EQ(roomServer_.connections(), 0);
    EXPECT_EQ(state_.status, ConnectionStatus::Disconnected);
    EXPECT_TRUE(state_.lastError.isNull());

    // An abandoned start does not block the next one, and the total of one connection shows that
    // it did not connect late.
    session_->connect();
    ASSERT_TRUE(waitFor([&] { return !receivedOfType("join").empty(); }));
    EXPECT_EQ(roomServer_.connections(), 1);
}

TEST_F(RoomSessionTest, AJoinWithoutATokenLeavesTheRoom) {
    signInTeam("uid-1");
    clock.advance(Seconds(7200));  // the ID token expired and the service refuses a new one
    session_->connect();
    // The socket connects before the missing token ends the join, so Connected is seen briefly and
    // then Disconnected.
    ASSERT_TRUE(waitFor([&] { return state_.status == ConnectionStatus::Connected; }));
    ASSERT_TRUE(waitFor([&] { return state_.status == ConnectionStatus::Disconnected; }));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(state_.lastError, QStringLiteral("Could not refresh your session — please sign in again"));
    EXPECT_TRUE(receivedOfType("join").empty());
    EXPECT_EQ(state_.handOvers, 1);
}
