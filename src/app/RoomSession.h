#pragma once

#include "app/RecordingState.h"
#include "audio/MicMuteController.h"
#include "audio/RoomProtocol.h"
#include "audio/WebSocketClient.h"
#include "core/Clock.h"
#include "core/OwnedTasks.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {
class AuthManager;
}

namespace tz::app {

// What the room session needs of the central state: the room form's values,
// the published status and error, the shared microphone capture and meeting
// detection.
struct RoomHost {
    std::function<QString()> displayName;
    std::function<QString()> roomCode;
    std::function<void(const QString&)> setRoomCode;
    std::function<QString()> serverURL;
    std::function<ConnectionStatus()> status;
    std::function<void(ConnectionStatus)> setStatus;
    // A null text clears the error.
    std::function<void(const QString&)> setLastError;
    std::function<void(const QString&)> setLastErrorCode;
    std::function<void(bool)> setIsMicMuted;
    std::function<void()> updateMeetingDetector;
    std::function<bool()> isPreparingForTermination;
    // Starts the microphone capture; throws when it cannot.
    std::function<QCoro::Task<void>()> startMicrophone;
    // The room no longer needs the microphone: a recording keeps it, else it stops.
    std::function<void()> handOverMicrophone;
    // The microphone's level now, 0…1.
    std::function<double()> micLevel;
    // Stores a credit balance the room server reported.
    std::function<void(qint64)> setCreditBalance;
};

// A room on the room server: joining by display name and group code, the room
// state it reports, the level report every 0.2 s, claiming and releasing the
// microphone, leaving, and the floor: while someone else is the active
// speaker the user's microphone is muted at the sound server. Main thread only.
class RoomSession final : public QObject {
    Q_OBJECT
public:
    RoomSession(RoomHost host, AuthManager& auth, MicMuteController& mute, QString participantId,
                Clock& clock = Clock::system());
    ~RoomSession() override;

    // Shown while the connection is tried again after an attempt failed.
    static constexpr const char* kUnreachable = "Cannot reach the room server. Trying again\u2026";

    void connect();
    void disconnect();
    void claimMic();
    void releaseMic();
    // At quit, after the socket is closed: gives the microphone back.
    void releaseFloor();

    const std::optional<RoomState>& room() const { return room_; }
    QString participantId() const { return participantId_; }
    bool youAreLive() const;
    bool youHaveClaim() const;
    std::optional<ParticipantInfo> activeSpeaker() const;
    std::optional<ParticipantInfo> claimHolder() const;
    bool isConnecting() const { return static_cast<bool>(startStop_); }

    WebSocketClient& socket() { return socket_; }
    void handleSocketState(WebSocketClient::State state);
    void handleMessage(const QByteArray& bytes);

signals:
    void roomChanged();

private:
    QCoro::Task<void> runConnectionStart(QUrl url, std::stop_token start, std::stop_token owner);
    QCoro::Task<void> runJoin(int generation, std::stop_token owner);
    void setRoom(std::optional<RoomState> room);
    void applyMutePolicy();
    void startLevelTimer();

    RoomHost host_;
    AuthManager& auth_;
    MicMuteController& mute_;
    QString participantId_;
    Clock& clock_;
    WebSocketClient socket_;
    std::optional<RoomState> room_;
    TimerHandle levelTimer_;
    std::unique_ptr<std::stop_source> startStop_;
    bool userRequestedDisconnect_ = false;
    int connectionGeneration_ = 0;
    // Attempts to open the connection announced since the last time it was open:
    // from the second on, the room server could not be reached.
    int attemptsSinceOpen_ = 0;
    OwnedTasks tasks_{"room-session"};  // last: its work ends before the members go
};

}  // namespace tz::app
