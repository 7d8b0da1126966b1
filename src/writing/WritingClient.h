#pragma once

#include "writing/WritingRecords.h"

#include "assistant/AssistantMessageTypes.h"
#include "core/Clock.h"

#include <QString>
#include <QUrl>

#include <chrono>

#include <functional>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

// The writing assistant's gateway to the service: "writing-start" starts a
// run, "writing-session" takes every other request on stored sessions and runs.
namespace tz::writing::WritingClient {

inline constexpr const char* kBaseURLKey = "zorvikAppWritingBaseURL";
inline constexpr double kTimeoutSeconds = 45.0;
// The largest reply read: a revision may carry its screenshot.
inline constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

// What a call needs besides its fields.
struct Options {
    Clock* clock = nullptr;              // the waits between attempts; the system clock when absent
    std::function<void()> tokenRejected;  // called once after an HTTP 401
    std::stop_token stop;                 // aborts the load or the wait (CancelledError)
    // The idle time-out of one load; tests shorten it.
    std::chrono::milliseconds timeout = std::chrono::milliseconds(45'000);
};

// The URL of a writing endpoint ("writing-start", "writing-session").
QUrl endpoint(const QString& name);

// The language code of the user's locale, or "en".
QString languageCode();

// Starts a run. Returns the envelope of a 200 reply whose "success" is true;
// throws WritingClientError for any other reply, AssistantMessageError
// (transport) after the last failed attempt, CancelledError when stopped.
QCoro::Task<WritingEnvelope> start(QString token, QString requestId, std::optional<QString> sessionId,
                                   QString instructions, std::optional<QString> projectId, AssistantMessageImage image,
                                   WritingTextboxContext textbox, Options options = {});

// An action on stored sessions and runs: "revision", "list", "read", "delete", "cancel".
QCoro::Task<WritingEnvelope> sessions(QString token, QString action, std::optional<QString> sessionId,
                                      std::optional<QString> runId, std::optional<QString> cursor, bool includeImage,
                                      Options options = {});

}  // namespace tz::writing::WritingClient
