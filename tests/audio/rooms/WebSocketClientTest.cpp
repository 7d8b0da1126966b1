/*
 * Drives a WebSocketClient against local test servers and checks the states and messages it
 * reports. The fixture's callbacks append these to two vectors, and the tests wait on the vectors
 * and on the server's counters while the event loop runs. The client's intervals run on a manual
 * clock, so its 2 s, 10 s and 20 s steps pass when a test advances that clock, while network
 * traffic needs real time. A timing test therefore first waits until the client has reached the
 * expected point, then advances the clock, then waits again for the effect.
 */
#include "RoomServer.h"

#include "audio/WebSocketClient.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace tz;
using State = WebSocketClient::State;

namespace {
// Runs the event loop until the condition holds or `ms` of real time is over, and returns whether
// it held. The limit does not depend on clock_. With a condition that is never true it simply lets
// events run for that long, so that something unwanted has time to show up before the checks after
// it.
bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    return tz::test::processEventsUntil(condition, std::chrono::milliseconds(ms));
}

class WebSocketClientTest : public ::testing::Test {
protected:
    WebSocketClientTest() {
        client_.onStateChange = [this](State state) { states_.push_back(state); };
        client_.onMessage = [this](const QByteArray& bytes) { messages_.push_back(bytes); };
    }
    // Reads as disconnected while nothing has been announced yet, so a wait for disconnected means
    // something only once another state has been recorded.
    State lastState() const { return states_.empty() ? State::disconnected : states_.back(); }

    // Must stay declared before client_: members are initialised in this order, and client_ is
    // built from the clock.
    tz::test::ManualClock clock_;
    WebSocketClient client_{clock_};
    // Keeps repeats: two connecting entries in a row stand for two announcements, and several
    // tests count on that.
    std::vector<State> states_;
    std::vector<QByteArray> messages_;
};
}  // namespace

TEST_F(WebSocketClientTest, ConnectsOverTlsExchangesMessagesAndPings) {
    tz::test::RoomServer server;
    client_.send(ClientMessage::claim());  // before any connection: nothing happens
    client_.connectTo(server.url());
    ASSERT_TRUE(waitFor([&] { return !states_.empty(); }));
    EXPECT_EQ(states_.front(), State::connecting);
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connected; }));

    client_.send(ClientMessage::claim());
    // The claim sent before the connection must not have been kept for later, so the one sent now
    // is the first to arrive.
    ASSERT_TRUE(waitFor([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received().front(), QByteArray(R"({"type":"claim"})"));
    EXPECT_TRUE(server.receivedText().empty()) << "messages go out as binary frames";

    // The same bytes go out once as text and once as binary, and both must reach onMessage
    // unchanged and in the order sent.
    const QByteArray json = R"({"type":"state","roomCode":"ABCD"})";
    server.current()->sendTextMessage(QString::fromUtf8(json));
    server.current()->sendBinaryMessage(json);
    ASSERT_TRUE(waitFor([&] { return messages_.size() == 2; }));
    EXPECT_EQ(messages_[0], json);
    EXPECT_EQ(messages_[1], json);

    // The ping every 20 s keeps the connection as it is.
    clock_.advance(Seconds(20));
    clock_.advance(Seconds(20));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(lastState(), State::connected);
    EXPECT_EQ(server.connections(), 1);

    client_.disconnect();
    ASSERT_TRUE(waitFor([&] { return lastState() == State::disconnected; }));
    const size_t seen = messages_.size();
    // The server may already have let go of the closed socket, in which case there is nothing to
    // send through.
    if (server.current()) server.current()->sendTextMessage(QString::fromUtf8(json));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(messages_.size(), seen) << "nothing of the old connection arrives after disconnect()";
}

TEST_F(WebSocketClientTest, ReconnectsTwoSecondsAfterADropUntilDisconnected) {
    tz::test::RoomServer server;
    client_.connectTo(server.url());
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connected; }));
    server.current()->close(QWebSocketProtocol::CloseCodeGoingAway);
    // The client announces connecting at the drop itself, before the 2 s wait has begun to pass on
    // the clock.
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connecting; }));
    EXPECT_EQ(std::count(states_.begin(), states_.end(), State::disconnected), 0)
        << "a drop while meant to stay connected is never announced as disconnected";

    // 1.9 s and then 0.1 s enclose the 2 s wait: still one connection before the limit, a second
    // one at it.
    clock_.advance(Seconds(1.9));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(server.connections(), 1);
    clock_.advance(Seconds(0.1));
    ASSERT_TRUE(waitFor([&] { return server.connections() == 2 && lastState() == State::connected; }));

    // A drop, then disconnect() within the 2 s wait: no new attempt.
    server.current()->close();
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connecting; }));
    client_.disconnect();
    clock_.advance(Seconds(5));
    waitFor([] { return false; }, 300);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(lastState(), State::disconnected);
}

TEST_F(WebSocketClientTest, GivesUpOnASilentServerAfterTenSecondsAndTriesAgain) {
    tz::test::SilentServer server;
    client_.connectTo(server.url());
    ASSERT_TRUE(waitFor([&] { return server.connections() == 1; }));
    clock_.advance(Seconds(9.9));
    waitFor([] { return false; }, 100);
    // Comparing the whole list shows that 9.9 s brought neither a connection nor an early second
    // attempt.
    EXPECT_EQ(states_, (std::vector<State>{State::connecting}));
    clock_.advance(Seconds(0.1));
    // The second entry is connecting again, announced when the attempt is given up at 10 s; the
    // next connection follows only after a further 2 s.
    ASSERT_TRUE(waitFor([&] { return states_.size() == 2; }));
    EXPECT_EQ(states_.back(), State::connecting);
    clock_.advance(Seconds(2));
    ASSERT_TRUE(waitFor([&] { return server.connections() == 2; }));
    client_.disconnect();
}

TEST_F(WebSocketClientTest, AMessageOverTheLimitClosesTheConnection) {
    tz::test::RoomServer server;
    bool oversized = false;
    client_.onOversizedMessage = [&] { oversized = true; };
    client_.connectTo(server.url());
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connected; }));
    // One byte over the limit is the smallest message that has to be refused.
    server.current()->sendBinaryMessage(QByteArray(WebSocketClient::maxMessageBytes + 1, 'x'));
    ASSERT_TRUE(waitFor([&] { return oversized && lastState() == State::connecting; }));
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(lastState(), State::connecting);
    client_.disconnect();
}

TEST_F(WebSocketClientTest, ANewConnectClosesTheConnectionItReplaces) {
    tz::test::RoomServer server;
    client_.connectTo(server.url());
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connected; }));
    // QPointer turns null when the socket is deleted, so the checks below can accept a deleted
    // socket as well as a closed one.
    QPointer<QWebSocket> first = server.current();
    const QByteArray json = R"({"type":"state","roomCode":"ABCD"})";

    client_.connectTo(server.url());
    ASSERT_TRUE(waitFor([&] { return server.connections() == 2 && lastState() == State::connected; }));
    ASSERT_TRUE(waitFor([&] { return !first || first->state() == QAbstractSocket::UnconnectedState; }))
        << "the replaced connection stays open beside the new one";
    // The close code can be compared only while the socket object still exists; a deleted one
    // counts as a normal close.
    EXPECT_EQ(first ? first->closeCode() : QWebSocketProtocol::CloseCodeNormal, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(std::count(states_.begin(), states_.end(), State::connected), 2);
    EXPECT_EQ(std::count(states_.begin(), states_.end(), State::disconnected), 0);

    server.current()->sendTextMessage(QString::fromUtf8(json));
    ASSERT_TRUE(waitFor([&] { return messages_.size() == 1; }));
    client_.disconnect();
}

// Leaving and joining again in one turn of the event loop: the leave's
// "disconnected" is still on its way when the new attempt starts; delivered,
// it would tell the room that the new attempt's connection was lost.
TEST_F(WebSocketClientTest, AStateAnnouncedBeforeANewConnectIsNotDelivered) {
    tz::test::RoomServer server;
    client_.connectTo(server.url());
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connected; }));
    // Drops the first connection's states, so the exact comparison below covers only what follows.
    states_.clear();

    client_.disconnect();
    // No events are run between the two calls, which keeps the leave's announcement pending when
    // the new attempt starts.
    client_.connectTo(server.url());
    ASSERT_TRUE(waitFor([&] { return server.connections() == 2 && lastState() == State::connected; }));
    EXPECT_EQ(states_, (std::vector<State>{State::connecting, State::connected}));
    client_.disconnect();
}

TEST_F(WebSocketClientTest, ARefusedConnectionIsTriedAgainEveryTwoSeconds) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // The port, picked by the system because 0 was asked for, has to be read before close(), after
    // which serverPort() returns 0.
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/room").arg(closed.serverPort()));
    closed.close();  // nothing listens on the port now

    client_.connectTo(url);
    ASSERT_TRUE(waitFor([&] { return states_.size() == 2; })) << "the refusal is a drop, without the 10 s limit";
    EXPECT_EQ(states_, (std::vector<State>{State::connecting, State::connecting}));
    clock_.advance(Seconds(2));
    // An attempt adds one entry when it starts and one when it is refused, so a single retry takes
    // the count from 2 to 4.
    ASSERT_TRUE(waitFor([&] { return states_.size() == 4; }));
    EXPECT_EQ(lastState(), State::connecting);
    client_.disconnect();
    ASSERT_TRUE(waitFor([&] { return lastState() == State::disconnected; }));
}

TEST_F(WebSocketClientTest, AConnectionThatStopsAnsweringPingsIsDroppedAndOpenedAgain) {
    tz::test::RoomServer server(false);
    // The client connects through this proxy, so the path can go quiet while the server itself
    // keeps running.
    tz::test::SilencingProxy path(quint16(server.url().port()));
    client_.connectTo(path.url());
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connected; }));

    // Answered pings keep the connection, however many intervals pass.
    for (int round = 1; round <= 3; ++round) {
        clock_.advance(Seconds(20));  // a ping goes out
        client_.send(ClientMessage::claim());           // and a message right behind it
        ASSERT_TRUE(waitFor([&] { return int(server.received().size()) == round; }));
        // The server answered the ping before it read the message, so this reply
        // reaches the client after the pong.
        server.current()->sendTextMessage(R"({"type":"state","roomCode":"ABCD"})");
        ASSERT_TRUE(waitFor([&] { return int(messages_.size()) == round; }));
    }
    EXPECT_EQ(lastState(), State::connected);

    // The path goes dead without a close.
    path.silence();
    clock_.advance(Seconds(20));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(lastState(), State::connected) << "one pong still out is no drop";
    // These are the second and third intervals since the silence began; the connection must be
    // given up by the third, 60 s in.
    clock_.advance(Seconds(20));
    clock_.advance(Seconds(20));
    ASSERT_TRUE(waitFor([&] { return lastState() == State::connecting; }))
        << "a connection that answers no pings stays connected";
    EXPECT_EQ(std::count(states_.begin(), states_.end(), State::disconnected), 0);
    clock_.advance(Seconds(2));
    ASSERT_TRUE(waitFor([&] { return server.connections() == 2 && lastState() == State::connected; }));
    client_.disconnect();
}
