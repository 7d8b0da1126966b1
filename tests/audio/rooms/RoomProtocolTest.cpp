/*
 * Pins the JSON of the room protocol in both directions, without a socket or an event loop.
 * Outgoing messages are encoded, parsed back and compared, in most cases as whole objects, so that
 * a missing key and an extra one both fail. Incoming bytes run through a table that pairs them
 * with the decoded message or with nullopt, which stands for a message refused as a whole.
 */
#include "audio/RoomProtocol.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace tz;


namespace {
// Parsing the bytes back makes the comparison independent of key order. The check for spaces can
// tell compact from indented output because the messages passed in here hold no spaces in their
// own values.
QJsonObject encoded(const ClientMessage& message) {
    const auto bytes = message.encode();
    EXPECT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->contains(' ')) << "compact JSON";
    return QJsonDocument::fromJson(bytes.value_or(QByteArray())).object();
}
}  // namespace

TEST(RoomProtocolTest, EncodesClientMessagesWithOnlyThePresentKeys) {
    const QJsonObject bare = encoded(ClientMessage::join({"ABCD", "p-1", "Ana", std::nullopt, std::nullopt}));
    EXPECT_EQ(bare, (QJsonObject{{"type", "join"}, {"roomCode", "ABCD"}, {"participantId", "p-1"}, {"name", "Ana"}}));
    const QJsonObject full = encoded(ClientMessage::join({"ABCD", "p-1", "Ana", QString("tok"), QString("zorvik-app")}));
    EXPECT_EQ(full.value("idToken"), "tok");
    EXPECT_EQ(full.value("authProvider"), "zorvik-app");

    // Zero is a real level: it has to be sent as a number and not be dropped like an absent value.
    const QJsonObject level = encoded(ClientMessage::level(0));
    EXPECT_EQ(level, (QJsonObject{{"type", "level"}, {"level", 0}}));
    EXPECT_TRUE(level.value("level").isDouble());
    EXPECT_EQ(encoded(ClientMessage::claim()), (QJsonObject{{"type", "claim"}}));
    EXPECT_EQ(encoded(ClientMessage::release()), (QJsonObject{{"type", "release"}}));
    // JSON has no notation for NaN, so the encoder has to report failure through an empty
    // optional.
    EXPECT_FALSE(ClientMessage::level(std::nan("")).encode().has_value());
}

TEST(RoomProtocolTest, DecodesServerMessagesAndIgnoresMalformedOnes) {
    using SM = ServerMessage;
    const ParticipantInfo ana{"p-1", "Ana", 0.5, true, false};
    struct Case {
        QByteArray json;
        std::optional<SM> expected;
    };
    // Credits are cut toward zero: 12.9 gives 12 and -0.5 gives 0. The 64-bit limit counts too:
    // 9.2e18 fits, while 9223372036854775808 is one above the largest value and is refused. A
    // state without participants has an empty list, but a participant without hasClaim, or with a
    // numeric id, refuses the whole state. A null claimedById counts as absent, and the extra ts
    // key is ignored.
    const Case cases[] = {
        {R"({"type":"joined","participantId":"p-1","roomCode":"ABCD"})", SM{SM::Joined{"p-1", "ABCD"}}},
        {R"({"type":"joined","roomCode":"ABCD"})", std::nullopt},
        {R"({"type":"state","roomCode":"ABCD"})", SM{SM::State{RoomState{"ABCD", std::nullopt, std::nullopt, {}}}}},
        {R"({"type":"state","roomCode":"ABCD","activeSpeakerId":"p-1","claimedById":null,"ts":17,
            "participants":[{"id":"p-1","name":"Ana","level":0.5,"isActive":true,"hasClaim":false}]})",
         SM{SM::State{RoomState{"ABCD", QString("p-1"), std::nullopt, {ana}}}}},
        {R"({"type":"state","participants":[]})", std::nullopt},
        {R"({"type":"state","roomCode":"ABCD","participants":[{"id":"p-1","name":"Ana","level":0.5,"isActive":true}]})",
         std::nullopt},
        {R"({"type":"state","roomCode":"ABCD","participants":[{"id":1,"name":"Ana","level":0.5,"isActive":true,"hasClaim":false}]})",
         std::nullopt},
        {R"({"type":"state","roomCode":"ABCD","participants":"everyone"})", std::nullopt},
        {R"({"type":"state","roomCode":"ABCD","activeSpeakerId":7})", std::nullopt},
        {R"({"type":"credits","balance":12.9})", SM{SM::Credits{12}}},
        {R"({"type":"credits","balance":-0.5})", SM{SM::Credits{0}}},
        {R"({"type":"credits"})", std::nullopt},
        {R"({"type":"credits","balance":"12"})", std::nullopt},
        {R"({"type":"credits","balance":1e300})", std::nullopt},
        {R"({"type":"credits","balance":9.2e18})", SM{SM::Credits{9200000000000000000}}},
        {R"({"type":"credits","balance":-9.2e18})", SM{SM::Credits{-9200000000000000000}}},
        {R"({"type":"credits","balance":9223372036854775808})", std::nullopt},
        {R"({"type":"error"})", SM{SM::ServerError{"Unknown server error", std::nullopt}}},
        {R"({"type":"error","message":"No credits","code":"insufficient_credits"})",
         SM{SM::ServerError{"No credits", QString("insufficient_credits")}}},
        {R"({"type":"Error","message":"x"})", std::nullopt},
        {R"({"type":"bye"})", std::nullopt},
        {R"({"roomCode":"ABCD"})", std::nullopt},
        {R"({"type":3})", std::nullopt},
        {R"(["type","state"])", std::nullopt},
        {"not json at all", std::nullopt},
        {QByteArray("\x00\xff\xfe", 3), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto decoded = SM::decode(c.json);
        EXPECT_EQ(decoded, c.expected) << c.json.toStdString();
    }
    // Deeply nested hostile input is refused, not a crash.
    EXPECT_FALSE(SM::decode(QByteArray(100000, '[')).has_value());
}
