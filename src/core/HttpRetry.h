#pragma once

#include "core/Clock.h"
#include "core/HttpRequest.h"

#include <functional>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz::http {

inline constexpr int kRetryAttempts = 3;
inline constexpr double kRetryStepSeconds = 0.7;
inline constexpr double kMaxRetryAfterSeconds = 30.0;

// What the caller makes of one attempt that is to be tried again: the
// service's Retry-After in seconds, when it named one.
struct Retry {
    std::optional<double> retryAfter;
};

struct RetryRules {
    // Judges a whole reply: nothing when it is the result, a Retry to try
    // again, or throws the failure that ends the call. `last` is true on the
    // final attempt.
    std::function<std::optional<Retry>(const Response& response, bool last)> judgeReply;
    // Judges a load that brought no reply: throws the failure that ends the
    // call, or returns to try again.
    std::function<void(const Error& error, bool last)> judgeFailure;
};

// The seconds of a "Retry-After" header that holds a number; nothing when it
// is absent or holds anything else (a date, a word, not finite).
std::optional<double> retryAfterSeconds(const std::optional<QByteArray>& header);

// The retried request of the service clients: the same request at most three
// times, each sent once; between attempts attempt × 0.7 s, or a Retry-After
// above 0 capped at 30 s. Throws what the rules throw, or CancelledError when
// `stop` is requested during a wait or a load.
QCoro::Task<Response> sendWithRetries(Request request, Clock& clock, RetryRules rules, std::stop_token stop = {});

}  // namespace tz::http
