#pragma once

#include "assistant/AssistantMessageTypes.h"

#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace tz {

// The outbox of messages sent in the background: counts the messages in
// flight, keeps the newest result and failure of the current batch (a run of
// messages from the first enqueue while nothing is in flight until the last
// one settles), the one status every surface shows, and the payload of a
// failed message for its retry. No network work and no timers: its owner
// posts the messages and reports their outcome. Main thread only.
class BackgroundAssistantMessageDelivery final {
public:
    // One message exactly as posted and, for a retry, re-posted.
    struct Payload {
        QString requestId;
        int sequence = 0;  // grows by one per queued message, from 1
        QString comment;
        std::optional<AssistantMessageImage> image;
        std::optional<AssistantMessageAttachment> attachment;
        std::optional<AssistantConversationTarget> target;
        bool operator==(const Payload&) const = default;
    };

    struct Sending {
        int count = 0;
        bool operator==(const Sending&) const = default;
    };
    struct Sent {
        AssistantMessageResult result;
        bool operator==(const Sent&) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    using State = std::variant<Sending, Sent, Failed, Idle>;

    const State& state() const { return state_; }
    const std::optional<AssistantMessageResult>& lastResult() const { return lastResult_; }
    const std::optional<Payload>& retryPayload() const { return retryPayload_; }
    int inFlight() const { return static_cast<int>(activeIds_.size()); }

    // A message goes into flight.
    void enqueue(const Payload& payload);
    // The post of `payload` was accepted with `result`.
    void succeed(const Payload& payload, const AssistantMessageResult& result);
    // The post of `payload` failed; `message` is the error's text.
    void fail(const Payload& payload, const QString& message);

private:
    struct LatestResult {
        int sequence;
        AssistantMessageResult result;
    };
    struct LatestFailure {
        int sequence;
        Payload payload;
        QString message;
    };
    void settle();

    State state_ = Idle{};
    std::optional<AssistantMessageResult> lastResult_;
    std::optional<Payload> retryPayload_;
    QSet<QString> activeIds_;
    std::optional<LatestResult> latestResult_;
    std::optional<LatestFailure> latestFailure_;
};

}  // namespace tz
