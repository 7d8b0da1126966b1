#include "assistant/BackgroundAssistantMessageDelivery.h"

#include <gtest/gtest.h>

namespace tz::test {
namespace {

using Delivery = BackgroundAssistantMessageDelivery;

Delivery::Payload payload(const QString& id, int sequence) {
    return Delivery::Payload{id, sequence, "comment " + id, std::nullopt, std::nullopt, std::nullopt};
}

AssistantMessageResult result(const QString& commentId) {
    AssistantMessageResult r;
    r.projectId = "p1";
    r.commentId = commentId;
    return r;
}

// The invariants that every state must keep.
void expectConsistent(const Delivery& d) {
    const bool sending = std::holds_alternative<Delivery::Sending>(d.state());
    EXPECT_EQ(sending, d.inFlight() > 0);
    if (sending) {
        EXPECT_EQ(std::get<Delivery::Sending>(d.state()).count, d.inFlight());
    }
    EXPECT_EQ(d.retryPayload().has_value(), std::holds_alternative<Delivery::Failed>(d.state()));
}

TEST(BackgroundDelivery, BatchSettlesByNewestSequenceAndAnyFailureWins) {
    const auto a = payload("A", 1);
    const auto b = payload("B", 2);
    enum Step { SucceedA, SucceedB, FailA, FailB };
    struct Case {
        std::vector<Step> steps;
        Delivery::State state;
        std::optional<Delivery::Payload> retry;
        std::optional<QString> lastResult;
    } cases[] = {
        // A later answer to an earlier message does not replace the newer one.
        {{SucceedB, SucceedA}, Delivery::Sent{result("cB")}, std::nullopt, "cB"},
        {{SucceedA, SucceedB}, Delivery::Sent{result("cB")}, std::nullopt, "cB"},
        // A failure anywhere in the batch wins; the older success is still the last result.
        {{SucceedA, FailB}, Delivery::Failed{"B failed"}, b, "cA"},
        {{FailB, SucceedA}, Delivery::Failed{"B failed"}, b, "cA"},
        {{SucceedB, FailA}, Delivery::Failed{"A failed"}, a, "cB"},
        // Between failures the newer sequence wins, whatever the order.
        {{FailA, FailB}, Delivery::Failed{"B failed"}, b, std::nullopt},
        {{FailB, FailA}, Delivery::Failed{"B failed"}, b, std::nullopt},
    };
    for (const Case& c : cases) {
        Delivery d;
        d.enqueue(a);
        d.enqueue(b);
        EXPECT_EQ(d.state(), Delivery::State(Delivery::Sending{2}));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            switch (c.steps[i]) {
                case SucceedA: d.succeed(a, result("cA")); break;
                case SucceedB: d.succeed(b, result("cB")); break;
                case FailA: d.fail(a, "A failed"); break;
                case FailB: d.fail(b, "B failed"); break;
            }
            expectConsistent(d);
            // A failure met while another message is in flight stays hidden.
            if (i == 0) {
                EXPECT_EQ(d.state(), Delivery::State(Delivery::Sending{1}));
            }
        }
        EXPECT_EQ(d.state(), c.state);
        EXPECT_EQ(d.retryPayload(), c.retry);
        EXPECT_EQ(d.lastResult() ? std::optional<QString>(d.lastResult()->commentId) : std::nullopt, c.lastResult);
    }
}

TEST(BackgroundDelivery, RetryStartsANewBatchAndLastResultSurvivesIt) {
    Delivery d;
    EXPECT_EQ(d.state(), Delivery::State(Delivery::Idle{}));
    const auto a = payload("A", 1);
    d.enqueue(a);
    d.succeed(a, result("cA"));
    const auto b = payload("B", 2);
    d.enqueue(b);
    d.fail(b, "offline");
    ASSERT_EQ(d.retryPayload(), b);

    d.enqueue(*d.retryPayload());  // the same id and sequence again
    EXPECT_EQ(d.state(), Delivery::State(Delivery::Sending{1}));
    EXPECT_FALSE(d.retryPayload());
    EXPECT_EQ(d.lastResult()->commentId, "cA");
    d.succeed(b, result("cB"));
    EXPECT_EQ(d.state(), Delivery::State(Delivery::Sent{result("cB")}));
    expectConsistent(d);
}

TEST(BackgroundDelivery, DuplicateAndUnknownIdentifiers) {
    Delivery d;
    const auto a = payload("A", 1);
    d.enqueue(a);
    d.enqueue(a);  // an id already in flight counts once
    EXPECT_EQ(d.state(), Delivery::State(Delivery::Sending{1}));
    d.succeed(a, result("cA"));
    EXPECT_EQ(d.state(), Delivery::State(Delivery::Sent{result("cA")}));

    // An outcome for an id not in flight changes no count but is recorded and settled.
    const auto b = payload("B", 2);
    d.enqueue(b);
    d.fail(payload("X", 5), "stray");
    EXPECT_EQ(d.state(), Delivery::State(Delivery::Sending{1}));
    d.succeed(b, result("cB"));
    EXPECT_EQ(d.state(), Delivery::State(Delivery::Failed{"stray"}));
    EXPECT_EQ(d.retryPayload()->requestId, "X");
}

}  // namespace
}  // namespace tz::test
