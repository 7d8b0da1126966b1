/*
 * Turns room messages into compact JSON and back. encode() writes the alternative a ClientMessage
 * holds under its "type" name; decode() first checks the types of the fields it knows, then builds
 * the alternative that "type" names. Content that does not fit gives an empty result instead of an
 * exception, and keys that are not known are ignored. No state is kept between calls.
 */
#include "audio/RoomProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tz {

namespace {
// A key that is absent or null reads as nothing; one of another type fails the message.
struct Reader {
    // Borrowed, so the object must outlive the reader; in decode() both are locals of the same
    // call.
    const QJsonObject& object;
    // Once false it stays false, so decode() can read all keys first and test the result once.
    bool ok = true;

    // Absent and wrongly typed keys both return nothing; only `ok` tells them apart.
    std::optional<QString> string(const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        if (!value.isString()) {
            ok = false;
            return std::nullopt;
        }
        return value.toString();
    }
    // Qt counts whole JSON numbers as doubles too, so 5 is accepted, while "5" in quotes fails the
    // message.
    std::optional<double> number(const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        if (!value.isDouble()) {
            ok = false;
            return std::nullopt;
        }
        return value.toDouble();
    }
};

// Stricter than Reader: all five keys must be there with the right type, and null counts as wrong.
// The value of the level is not checked.
std::optional<ParticipantInfo> participantFrom(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue level = object.value(QLatin1String("level"));
    const QJsonValue isActive = object.value(QLatin1String("isActive"));
    const QJsonValue hasClaim = object.value(QLatin1String("hasClaim"));
    if (!id.isString() || !name.isString() || !level.isDouble() || !isActive.isBool() || !hasClaim.isBool())
        return std::nullopt;
    return ParticipantInfo{id.toString(), name.toString(), level.toDouble(), isActive.toBool(), hasClaim.toBool()};
}
}  // namespace

std::optional<QByteArray> ClientMessage::encode() const {
    QJsonObject object;
    if (const auto* join = std::get_if<Join>(&value)) {
        object.insert(QStringLiteral("type"), QStringLiteral("join"));
        object.insert(QStringLiteral("roomCode"), join->roomCode);
        object.insert(QStringLiteral("participantId"), join->participantId);
        object.insert(QStringLiteral("name"), join->name);
        // An unset optional leaves its key out altogether instead of writing null.
        if (join->idToken) object.insert(QStringLiteral("idToken"), *join->idToken);
        if (join->authProvider) object.insert(QStringLiteral("authProvider"), *join->authProvider);
    } else if (const auto* level = std::get_if<Level>(&value)) {
        // JSON has no number for NaN or infinity. The range is not checked here: 1.5 would be sent
        // as it is, so the caller keeps it within 0…1.
        if (!std::isfinite(level->level)) return std::nullopt;
        object.insert(QStringLiteral("type"), QStringLiteral("level"));
        object.insert(QStringLiteral("level"), level->level);
    } else if (std::holds_alternative<Claim>(value)) {
        object.insert(QStringLiteral("type"), QStringLiteral("claim"));
    } else {
        // The last branch stands for Release. An alternative added to the variant needs a branch
        // of its own above, or it would be sent as "release".
        object.insert(QStringLiteral("type"), QStringLiteral("release"));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ServerMessage> ServerMessage::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    if (!typeValue.isString()) return std::nullopt;
    const QString type = typeValue.toString();

    // Every known field is checked for its type, whatever the message type.
    Reader read{object};
    const auto participantId = read.string("participantId");
    const auto roomCode = read.string("roomCode");
    const auto activeSpeakerId = read.string("activeSpeakerId");
    const auto claimedById = read.string("claimedById");
    const auto message = read.string("message");
    const auto code = read.string("code");
    const auto balance = read.number("balance");
    std::optional<QList<ParticipantInfo>> participants;
    const QJsonValue list = object.value(QLatin1String("participants"));
    if (list.isArray()) {
        // Done before the loop, so that an empty array gives an empty list and not an absent one.
        participants.emplace();
        for (const QJsonValue& entry : list.toArray()) {
            const auto participant = participantFrom(entry);
            // One malformed entry discards the whole message, so a state never arrives with some
            // of its participants left out.
            if (!participant) return std::nullopt;
            participants->append(*participant);
        }
    } else if (!list.isUndefined() && !list.isNull()) {
        return std::nullopt;
    }
    // Tested before the type is looked at: a "credits" message with a good balance but a numeric
    // "code" is refused as well.
    if (!read.ok) return std::nullopt;

    if (type == QLatin1String("joined")) {
        if (!participantId || !roomCode) return std::nullopt;
        return ServerMessage{Joined{*participantId, *roomCode}};
    }
    if (type == QLatin1String("state")) {
        if (!roomCode) return std::nullopt;
        // An absent or null speaker or claim stays empty in the state; a missing participant list
        // becomes an empty one.
        return ServerMessage{State{RoomState{*roomCode, activeSpeakerId, claimedById, participants.value_or(QList<ParticipantInfo>{})}}};
    }
    if (type == QLatin1String("credits")) {
        // A balance that is not finite or does not fit a 64-bit integer is ignored.
        if (!balance || !std::isfinite(*balance)) return std::nullopt;
        // Cuts toward zero: 12.7 becomes 12 and -2.9 becomes -2.
        const double whole = std::trunc(*balance);
        constexpr double limit = 9223372036854775808.0;  // 2^63
        // The bounds differ because -2^63 fits a qint64 and 2^63 does not. Without this test the
        // cast of a larger value would be undefined behaviour.
        if (whole < -limit || whole >= limit) return std::nullopt;
        return ServerMessage{Credits{static_cast<qint64>(whole)}};
    }
    if (type == QLatin1String("error")) {
        // No key is required here, so an error without a text still reaches the caller.
        return ServerMessage{ServerError{message.value_or(QStringLiteral("Unknown server error")), code}};
    }
    return std::nullopt;
}

}  // namespace tz
