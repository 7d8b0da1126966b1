/*
 * Tracks messages by request id from enqueue to succeed or fail, after which settle derives the
 * one visible state. While ids remain, that state is Sending with their count; the last outcome
 * turns it into Failed, Sent or Idle.
 */
#include "assistant/BackgroundAssistantMessageDelivery.h"

namespace tz {

void BackgroundAssistantMessageDelivery::enqueue(const Payload& payload) {
    // Only the first message of a batch clears the old outcomes; lastResult_ is left alone and
    // outlives the batch.
    if (activeIds_.isEmpty()) {
        latestResult_.reset();
        latestFailure_.reset();
        retryPayload_.reset();
    }
    activeIds_.insert(payload.requestId);
    state_ = Sending{inFlight()};
}

void BackgroundAssistantMessageDelivery::succeed(const Payload& payload, const AssistantMessageResult& result) {
    activeIds_.remove(payload.requestId);
    // Results settle by sequence, not by arrival; between equal sequences the later call wins.
    if (payload.sequence >= (latestResult_ ? latestResult_->sequence : -1)) {
        latestResult_ = LatestResult{payload.sequence, result};
        lastResult_ = result;
    }
    settle();
}

void BackgroundAssistantMessageDelivery::fail(const Payload& payload, const QString& message) {
    activeIds_.remove(payload.requestId);
    // If sequences 1 and 3 fail, 3 is kept in either order of arrival, and settle offers only that
    // payload for retry.
    if (payload.sequence >= (latestFailure_ ? latestFailure_->sequence : -1))
        latestFailure_ = LatestFailure{payload.sequence, payload, message};
    settle();
}

void BackgroundAssistantMessageDelivery::settle() {
    if (!activeIds_.isEmpty()) {
        state_ = Sending{inFlight()};
        return;
    }
    // A failure anywhere in the batch wins over every result of it.
    if (latestFailure_) {
        retryPayload_ = latestFailure_->payload;
        state_ = Failed{latestFailure_->message};
        return;
    }
    retryPayload_.reset();
    if (latestResult_)
        state_ = Sent{latestResult_->result};
    else
        state_ = Idle{};
}

}  // namespace tz
