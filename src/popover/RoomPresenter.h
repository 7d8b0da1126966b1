#pragma once

#include "app/RecordingState.h"
#include "audio/RoomProtocol.h"
#include "popover/PopoverColors.h"

#include <QList>
#include <QString>

#include <optional>

namespace tz::popover {

// The room card's texts: the header's status, the floor card, the sorted
// participants and the claim button, from the room's published state.
struct RoomPresenter {
    struct StatusCard {
        QString title;
        QString subtitle;
        ColorToken color = ColorToken::Secondary;
        // The end of the title that stays whole when a long name before it must be shortened.
        QString keptEnd;
        bool operator==(const StatusCard&) const = default;
    };
    struct Row {
        QString id;
        QString label;  // the name, with " (you)" for this participant
        double level = 0;
        bool isActive = false;
        bool hasClaim = false;
        bool operator==(const Row&) const = default;
    };
    struct Inputs {
        app::ConnectionStatus status = app::ConnectionStatus::Disconnected;
        QString roomCode;
        std::optional<RoomState> room;
        QString participantId;
        bool youHaveClaim = false;
        bool youAreLive = false;
        std::optional<ParticipantInfo> claimHolder;
        std::optional<ParticipantInfo> activeSpeaker;
        bool isMicMuted = false;
        QString lastError;  // null: none
        QString lastErrorCode;
        QString balanceUnit;
    };

    bool connectedView = false;  // connecting or connected: the room, else the form
    std::optional<QString> headerStatus;  // "Connecting…" or the code
    ColorToken headerDot = ColorToken::Orange;
    StatusCard card;
    QList<Row> rows;  // empty: "Waiting for room state…"
    QString micState;  // "MUTED" or "OPEN"
    ColorToken micColor = ColorToken::Green;
    QString claimLabel;
    bool claimReleases = false;  // the primary "Release mic"
    std::optional<QString> error;
    bool topUp = false;
    QString caption;

    static RoomPresenter make(const Inputs& in);

    // The group code as the form keeps it: upper case, letters and digits of
    // any script only, at most 8 of them.
    static QString cleanGroupCode(const QString& value);
    // By lower-cased name in code-point order after canonical normalisation; stable.
    static QList<ParticipantInfo> sorted(QList<ParticipantInfo> participants);

    static constexpr const char* kTitle = "Corvalis";
    static constexpr const char* kHeaderHelp =
        "Keep one mic open at a time across people sharing a room in a hybrid call";
    static constexpr const char* kIntro =
        "In the same room and video call? Join the same group code. Tavi keeps one mic open at a time to prevent "
        "echo and feedback.";
    static constexpr const char* kWaiting = "Waiting for room state…";
};

}  // namespace tz::popover
