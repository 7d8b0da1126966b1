/*
 * Keeps this participant in a room over a WebSocket and passes what the server reports on to the
 * host. connect() checks the input and starts the microphone in a task, which then opens the
 * socket. From there the socket's callbacks drive everything: an opened connection fetches a token
 * and sends the join, and later messages replace the room state, from which the microphone's mute
 * is derived. disconnect() can cut in at any point, so the tasks check after each wait whether
 * they still apply. A flag records that the user left, which keeps the closing socket from being
 * treated as a lost connection.
 */
#include "app/RoomSession.h"

#include "account/AuthManager.h"
#include "core/Cancellation.h"
#include "core/Log.h"

#include <QHostAddress>
#include <QRegularExpression>

TZ_LOGGING_CATEGORY(lcRoom, "room")

namespace tz::app {

using tz::ClientMessage;
using tz::ServerMessage;
using State = WebSocketClient::State;

namespace {
// The account token rides on the join: only an encrypted connection may carry
// it, except to a server on this computer.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // QHostAddress parses only literal addresses and looks nothing up. Any host name other than
    // localhost therefore gives a null address and counts as remote.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
}  // namespace

RoomSession::RoomSession(RoomHost host, AuthManager& auth, MicMuteController& mute,
                         QString participantId, Clock& clock)
    : host_(std::move(host)),
      auth_(auth),
      mute_(mute),
      participantId_(std::move(participantId)),
      clock_(clock),
      socket_(clock) {
    // Each callback holds a guarded pointer, so one that fires after the session is gone does
    // nothing.
    QPointer<RoomSession> self(this);
    socket_.onStateChange = [self](State state) {
        if (self) self->handleSocketState(state);
    };
    socket_.onMessage = [self](const QByteArray& bytes) {
        if (self) self->handleMessage(bytes);
    };
    socket_.onOversizedMessage = [self] {
        if (self) self->host_.setLastError(QStringLiteral("The room server sent a message that was too large."));
    };
}

RoomSession::~RoomSession() {
    // The tasks and the level timer capture a plain `this`, so both are ended before the members
    // go away.
    tasks_.shutdown();
    levelTimer_.cancel();
}

void RoomSession::connect() {
    // A pending start blocks a second one, and it returns before the errors are cleared.
    if (startStop_ || host_.isPreparingForTermination()) return;
    host_.setLastError(QString());
    host_.setLastErrorCode(QString());
    if (!auth_.isSignedIn()) {
        host_.setLastError(QStringLiteral("Sign in with your Zorvik Team account first."));
        return;
    }
    const QString name = host_.displayName().trimmed();
    const QString code = host_.roomCode().trimmed().toUpper();
    // The normalised code is written back because runJoin() reads it from the host: " ab12 " is
    // stored and sent as "AB12".
    host_.setRoomCode(code);
    if (name.isEmpty()) {
        host_.setLastError(QStringLiteral("Please enter a display name."));
        return;
    }
    static const QRegularExpression codePattern(QStringLiteral("^[A-Z0-9]{3,8}$"));
    if (!codePattern.match(code).hasMatch()) {
        host_.setLastError(QStringLiteral("Group code must be 3-8 letters or digits."));
        return;
    }
    // The scheme is compared as typed: URL parsing would lower its case.
    const QString address = host_.serverURL().trimmed();
    // Everything before the first colon; "WSS" is therefore refused although a URL parser would
    // accept it.
    const QString scheme = address.section(QLatin1Char(':'), 0, 0);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))) {
        host_.setLastError(QStringLiteral("Server URL must start with ws:// or wss://"));
        return;
    }
    if (scheme == QLatin1String("ws") && !isLoopbackHost(url.host())) {
        host_.setLastError(
            QStringLiteral("Server URL must start with wss:// — ws:// is only for a room server on this computer"));
        return;
    }

    // Until here only the error fields and the room code were changed, so refused input leaves the
    // connection status alone.
    userRequestedDisconnect_ = false;
    attemptsSinceOpen_ = 0;
    host_.setStatus(ConnectionStatus::Connecting);
    host_.updateMeetingDetector();
    // Being set marks a start in progress. The task gets its own token, which stays valid after
    // disconnect() has dropped the source.
    startStop_ = std::make_unique<std::stop_source>();
    tasks_.start("room connection start", [this, url, start = startStop_->get_token()](std::stop_token owner) {
        return runConnectionStart(url, start, owner);
    });
}

// Two stops can end this: `owner` when the session shuts down, `start` when the user leaves while
// the microphone is still starting.
QCoro::Task<void> RoomSession::runConnectionStart(QUrl url, std::stop_token start, std::stop_token owner) {
    // Linux asks no permission for the microphone: access is always granted.
    std::optional<QString> failure;
    try {
        co_await host_.startMicrophone();
    } catch (const CancelledError&) {
        // Without this reset a cancelled start would block connect() for good. After a stop it is
        // left alone, since startStop_ may by then belong to a newer start.
        if (!owner.stop_requested() && !start.stop_requested()) startStop_.reset();
        co_return;
    } catch (const std::exception& error) {
        // Only noted here: the stop checks below come first, so a failure that arrives after a
        // leave is not shown.
        failure = QString::fromUtf8(error.what());
    }
    // A leave meanwhile has taken over: it cleared the start and handed the microphone over.
    if (owner.stop_requested() || start.stop_requested()) co_return;
    // The microphone phase is over, so connect() no longer sees a start in progress.
    startStop_.reset();
    if (host_.isPreparingForTermination()) co_return;
    if (failure) {
        host_.setLastError(QStringLiteral("Could not start audio capture: ") + *failure);
        host_.setStatus(ConnectionStatus::Disconnected);
        host_.updateMeetingDetector();
        host_.handOverMicrophone();
        co_return;
    }
    socket_.connectTo(url);
}

void RoomSession::handleSocketState(State state) {
    switch (state) {
    case State::connecting:
    case State::disconnected: {
        host_.setStatus(state == State::connecting ? ConnectionStatus::Connecting : ConnectionStatus::Disconnected);
        host_.updateMeetingDetector();
        // Status and room are both updated before applyMutePolicy() reads them. It then finds no
        // connection and lifts the mute that another speaker had caused.
        setRoom(std::nullopt);
        // After a leave the floor has been given back: the device is not touched again,
        // so a microphone the user muted by hand stays muted.
        if (userRequestedDisconnect_)
            host_.setIsMicMuted(false);
        else
            applyMutePolicy();
        levelTimer_.cancel();
        if (state == State::disconnected && !userRequestedDisconnect_) {
            host_.handOverMicrophone();
            host_.setLastError(QStringLiteral("Connection lost."));
        }
        // The socket tries again after each failed attempt: the card says why it is still connecting.
        if (state == State::connecting && ++attemptsSinceOpen_ > 1 && !userRequestedDisconnect_)
            host_.setLastError(QString::fromUtf8(kUnreachable));
        break;
    }
    case State::connected:
        // The count is of connecting states since the last open connection. The first one makes it
        // 1 and stays silent; the second makes it 2 and shows the unreachable message.
        attemptsSinceOpen_ = 0;
        host_.setStatus(ConnectionStatus::Connected);
        host_.updateMeetingDetector();
        host_.setLastError(QString());
        // Each opened connection gets the next number. If connection 1 still waits for its token
        // when connection 2 opens, its join finds the numbers unequal and ends.
        tasks_.start("room join", [this, generation = ++connectionGeneration_](std::stop_token owner) {
            return runJoin(generation, owner);
        });
        startLevelTimer();
        break;
    }
}

QCoro::Task<void> RoomSession::runJoin(int generation, std::stop_token owner) {
    QString token;
    try {
        token = co_await auth_.validIdToken();
    } catch (const CancelledError&) {
        co_return;
    } catch (const std::exception& error) {
        if (owner.stop_requested()) co_return;
        host_.setLastError(QString::fromUtf8(error.what()));
        // Without a token no join can be sent, so the connection is closed. disconnect() leaves
        // the error text in place, and its flag keeps "Connection lost." from replacing it.
        disconnect();
        co_return;
    }
    // A token for an earlier connection is not sent on a later one.
    if (owner.stop_requested() || generation != connectionGeneration_) co_return;
    std::optional<QString> provider;
    if (const auto& user = auth_.user()) provider = authProviderRawValue(user->provider);
    socket_.send(ClientMessage::join({host_.roomCode(), participantId_, host_.displayName(), token, provider}));
}

// Reads the level anew at each tick, five times a second, until the connection closes or the
// session ends.
void RoomSession::startLevelTimer() {
    levelTimer_ = clock_.repeating(Seconds(0.2), [this] { socket_.send(ClientMessage::level(host_.micLevel())); });
}

void RoomSession::handleMessage(const QByteArray& bytes) {
    const auto message = ServerMessage::decode(bytes);
    // A message that cannot be decoded is dropped and leaves the state as it was.
    if (!message) return;
    if (const auto* state = std::get_if<ServerMessage::State>(&message->value)) {
        // The new room must be stored first, as the mute policy reads the active speaker from it.
        setRoom(state->room);
        applyMutePolicy();
    } else if (const auto* credits = std::get_if<ServerMessage::Credits>(&message->value)) {
        host_.setCreditBalance(credits->balance);
    } else if (const auto* error = std::get_if<ServerMessage::ServerError>(&message->value)) {
        host_.setLastError(error->message);
        // An error without a code clears the one stored before.
        host_.setLastErrorCode(error->code.value_or(QString()));
        // These three codes end the connection; other errors are only shown.
        static const QStringList ending{QStringLiteral("insufficient_credits"), QStringLiteral("auth_required"),
                                        QStringLiteral("auth_invalid")};
        if (error->code && ending.contains(*error->code)) disconnect();
    }
}

// Mutes only while connected and someone else is the active speaker. With "a" active, participant
// "b" is muted and "a" is not; with no active speaker nobody is.
void RoomSession::applyMutePolicy() {
    const bool muted = host_.status() == ConnectionStatus::Connected && room_ && room_->activeSpeakerId &&
                       *room_->activeSpeakerId != participantId_;
    mute_.setMuted(muted);
    host_.setIsMicMuted(muted);
}

void RoomSession::disconnect() {
    // Set before the socket is closed, so a state change reported by the close is handled as a
    // leave.
    userRequestedDisconnect_ = true;
    if (startStop_) {
        // The stop is requested before the source is dropped; the waiting task sees it through its
        // own token.
        startStop_->request_stop();
        startStop_.reset();
    }
    socket_.disconnect();
    levelTimer_.cancel();
    host_.handOverMicrophone();
    releaseFloor();
    setRoom(std::nullopt);
    host_.setStatus(ConnectionStatus::Disconnected);
    host_.updateMeetingDetector();
}

void RoomSession::releaseFloor() {
    // Unmutes only if this session's last action was to mute, so a mute set by hand stays. This
    // must be read before reset() below.
    if (mute_.lastAppliedMute() == true) mute_.setMuted(false);
    mute_.reset();
    host_.setIsMicMuted(false);
}

void RoomSession::claimMic() {
    // Nothing changes locally: the claim shows only once the server sends a new room state.
    socket_.send(ClientMessage::claim());
}

void RoomSession::releaseMic() {
    socket_.send(ClientMessage::release());
}

void RoomSession::setRoom(std::optional<RoomState> room) {
    // Both disconnect() and the socket's handler clear the room; this check makes that one signal.
    // The signal follows the assignment, so receivers read the new room.
    if (room_ == room) return;
    room_ = std::move(room);
    emit roomChanged();
}

bool RoomSession::youAreLive() const {
    return room_ && room_->activeSpeakerId && *room_->activeSpeakerId == participantId_;
}

// Claim and active speaker are separate ids, so a participant can hold the claim while someone
// else is live.
bool RoomSession::youHaveClaim() const {
    return room_ && room_->claimedById && *room_->claimedById == participantId_;
}

// Also returns nothing when the speaker's id is not in the participant list.
std::optional<ParticipantInfo> RoomSession::activeSpeaker() const {
    if (!room_ || !room_->activeSpeakerId) return std::nullopt;
    for (const auto& participant : room_->participants)
        if (participant.id == *room_->activeSpeakerId) return participant;
    return std::nullopt;
}

std::optional<ParticipantInfo> RoomSession::claimHolder() const {
    if (!room_ || !room_->claimedById) return std::nullopt;
    for (const auto& participant : room_->participants)
        if (participant.id == *room_->claimedById) return participant;
    return std::nullopt;
}

}  // namespace tz::app
