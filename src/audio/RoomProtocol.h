#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace tz {

// One participant of a room as the room server reports it.
struct ParticipantInfo {
    QString id;
    QString name;
    double level = 0;
    bool isActive = false;
    bool hasClaim = false;
    bool operator==(const ParticipantInfo&) const = default;
};

// The room as the room server last described it.
struct RoomState {
    QString roomCode;
    std::optional<QString> activeSpeakerId;  // the one open microphone
    std::optional<QString> claimedById;      // who holds a manual claim
    QList<ParticipantInfo> participants;
    bool operator==(const RoomState&) const = default;
};

// Messages to the room server: one compact JSON object each.
struct ClientMessage {
    struct Join {
        QString roomCode;
        QString participantId;
        QString name;
        std::optional<QString> idToken;
        std::optional<QString> authProvider;  // "zorvik-app" or "zorvik-team"
    };
    struct Level {
        double level = 0;  // finite, 0…1
    };
    struct Claim {};
    struct Release {};
    std::variant<Join, Level, Claim, Release> value;

    static ClientMessage join(Join join) { return {std::move(join)}; }
    static ClientMessage level(double level) { return {Level{level}}; }
    static ClientMessage claim() { return {Claim{}}; }
    static ClientMessage release() { return {Release{}}; }

    // The UTF-8 JSON text, or nothing when it cannot be written (a level that is not finite).
    std::optional<QByteArray> encode() const;
};

// Messages from the room server.
struct ServerMessage {
    struct Joined {
        QString participantId;
        QString roomCode;
        bool operator==(const Joined&) const = default;
    };
    struct State {
        RoomState room;
        bool operator==(const State&) const = default;
    };
    struct Credits {
        qint64 balance = 0;
        bool operator==(const Credits&) const = default;
    };
    struct ServerError {
        QString message;
        std::optional<QString> code;
        bool operator==(const ServerError&) const = default;
    };
    std::variant<Joined, State, Credits, ServerError> value;
    bool operator==(const ServerMessage&) const = default;

    // Nothing for anything that is not a well-formed message of a known type:
    // text that is not JSON, a missing or unknown "type", a missing required
    // key, or a value of the wrong type anywhere in the object.
    static std::optional<ServerMessage> decode(const QByteArray& bytes);
};

}  // namespace tz
