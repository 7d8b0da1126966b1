#pragma once

#include "core/Clock.h"
#include "transcription/TranscriptSegment.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

// The transcription server's reply. A reply is a transcript only when
// `success` is true and `segments` is present.
struct TranscribeResponse {
    bool success = false;
    std::optional<Transcript> segments;
    std::optional<QString> languageCode;
    std::optional<qint64> creditsCharged;
    std::optional<qint64> balance;
    std::optional<QString> error;
    std::optional<QString> code;

    // Nothing when the body is not such an object: "success" missing, a member
    // of the wrong type or a malformed segment make the whole body unreadable.
    static std::optional<TranscribeResponse> fromJson(const QByteArray& body);
};

// A failure the transcription client detects itself (error domain "Corvalis"):
// code 7 for an unusable server address, 10 for everything else. what() is the
// sentence shown to the user.
class TranscriptionClientError : public std::runtime_error {
public:
    static constexpr const char* kDomain = "Corvalis";
    static constexpr int kInvalidServerURL = 7;
    static constexpr int kClientFailure = 10;

    TranscriptionClientError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The upload failed in transit (no connection, time-out, TLS). `networkError`
// is Qt's QNetworkReply::NetworkError; what() is a sentence for the user.
class TranscriptionTransportError : public std::runtime_error {
public:
    TranscriptionTransportError(int networkError, const QString& message)
        : std::runtime_error(message.toStdString()), networkError_(networkError) {}
    int networkError() const { return networkError_; }
    bool isTimeout() const;

private:
    int networkError_;
};

// The prepared audio file could not be read.
class TranscriptionFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client of the transcription server: one upload of a prepared audio file,
// answered by the transcript. Keeps no state between calls; calls may overlap.
namespace TranscriptionClient {

inline constexpr qint64 kMaxUploadBytes = 31'457'280;  // 30 MiB
inline constexpr double kTimeLimitSeconds = 600;        // a whole attempt, start to end
inline constexpr double kRetryDelaySeconds = 0.8;
inline constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

// The endpoint for a room server address: "wss://" becomes "https://", "ws://"
// becomes "http://", and "transcribe" is appended to the path. Nothing when the
// result does not parse.
std::optional<QUrl> transcribeURL(const QString& webSocketURL);

// Whether the account's token may be sent to `url`: https on the room server's
// or the service's own hosts, or http to a loopback address.
bool isAllowedEndpoint(const QUrl& url);

// Uploads the file (streamed, at most kMaxUploadBytes) with the token as a
// bearer token, tries once more after the five connection failures, and
// returns the reply. A reply with `success` false is returned, not thrown.
// Throws TranscriptionClientError, TranscriptionTransportError,
// TranscriptionFileError, or CancelledError when `stop` is requested.
QCoro::Task<TranscribeResponse> transcribe(QString filePath, int durationSec, QString serverWSURL,
                                           std::optional<QString> idToken, std::optional<QString> authProvider,
                                           Clock& clock = Clock::system(), std::stop_token stop = {});

}  // namespace TranscriptionClient

}  // namespace tz
