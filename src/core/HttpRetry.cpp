/*
 * Repeats send() until the caller's rules accept a reply or throw, sleeping on the given clock in
 * between. The loop does not stop by itself at kRetryAttempts: it only passes `last`, and the
 * rules must then return no Retry or throw.
 */
#include "core/HttpRetry.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace tz::http {

std::optional<double> retryAfterSeconds(const std::optional<QByteArray>& header) {
    if (!header) return std::nullopt;
    bool ok = false;
    const double seconds = QString::fromLatin1(header->trimmed()).toDouble(&ok);
    if (!ok || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
QCoro::Task<Response> sendWithRetries(Request request, Clock& clock, RetryRules rules, std::stop_token stop) {
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kRetryAttempts;
        // 0.7 s after the first attempt, 1.4 s after the second; a Retry-After of 120 replaces
        // either with 30.
        double wait = attempt * kRetryStepSeconds;
        try {
            Response response = co_await send(request, stop);
            const std::optional<Retry> retry = rules.judgeReply(response, last);
            if (!retry) co_return response;
            if (retry->retryAfter && *retry->retryAfter > 0) wait = std::min(*retry->retryAfter, kMaxRetryAfterSeconds);
        } catch (const Error& error) {
            rules.judgeFailure(error, last);
        }
        // Placed after the handler because co_await is not allowed inside a catch block.
        co_await clock.sleep(Seconds(wait), stop);
    }
}

}  // namespace tz::http
