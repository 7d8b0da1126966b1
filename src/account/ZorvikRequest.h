#pragma once

#include "account/ZorvikEndpoint.h"
#include "core/HttpRequest.h"
#include "core/HttpRetry.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

// The request and reply handling that the service's JSON clients share. Each
// client keeps its own error type (a ZorvikServiceError), statuses and texts.
namespace ZorvikRequest {

// The timing of one client's requests, which tests may change: the clock of
// the waits between attempts and the idle time-out of one load.
class Timing {
public:
    explicit Timing(std::chrono::milliseconds idleTimeout) : defaultIdleTimeout_(idleTimeout) {}
    Clock& clock() const { return clock_ ? *clock_ : Clock::system(); }
    std::chrono::milliseconds idleTimeout() const {
        return idleTimeoutMs_ > 0 ? std::chrono::milliseconds(idleTimeoutMs_) : defaultIdleTimeout_;
    }
    void setClockForTesting(Clock* clock) { clock_ = clock; }
    void setIdleTimeoutForTesting(int milliseconds) { idleTimeoutMs_ = milliseconds; }  // 0 restores the default

private:
    std::chrono::milliseconds defaultIdleTimeout_;
    Clock* clock_ = nullptr;
    int idleTimeoutMs_ = 0;
};

// The reply's own error text: the string "error" of a JSON object, else nothing.
std::optional<QString> errorText(const QByteArray& body);

// How a client judges the attempts of one request. `mapError(status, body,
// retryAfter)` names the error of a reply (nothing for a success). With
// `retried`, the request is tried up to three times: again after a transport
// failure and after a reply whose error kind it accepts (a rate limit waits
// for the reply's Retry-After); without it, the request is sent once. A reply
// larger than the request reads is unreadable, never buffered whole.
template <typename Error, typename MapError>
http::RetryRules replyRules(MapError mapError, std::function<bool(typename Error::Kind)> retried = {}) {
    http::RetryRules rules;
    rules.judgeReply = [mapError, retried](const http::Response& response, bool last) -> std::optional<http::Retry> {
        const std::optional<Error> error = mapError(response.status, response.body, response.header("Retry-After"));
        if (!error) return std::nullopt;
        if (!retried || !retried(error->kind()) || last) throw *error;
        return http::Retry{error->kind() == Error::Kind::RateLimited ? error->retryAfter() : std::nullopt};
    };
    const bool once = !retried;
    rules.judgeFailure = [once](const http::Error& error, bool last) {
        if (error.kind() == http::Error::Kind::ReplyTooLarge) throw Error::invalidResponse();
        if (once || last) throw Error::transport(error.networkError());
    };
    return rules;
}

// Sends a request whose body carries the account token, judged by `rules`
// (the waits between attempts on `clock`), and returns the successful reply.
// The token never goes in clear to another machine; a web page in reply means
// the endpoint is not the service's. Throws Error, or CancelledError when
// `stop` is requested.
template <typename Error>
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters): the clock outlives every wait on it
QCoro::Task<http::Response> post(http::Request request, Clock& clock, http::RetryRules rules,
                                 std::stop_token stop = {}) {
    if (!ServiceAddress::isSafeForToken(request.url)) throw Error::transport(QNetworkReply::ProtocolUnknownError);
    http::Response response = co_await http::sendWithRetries(std::move(request), clock, std::move(rules), stop);
    if (response.mimeType == QLatin1String("text/html")) throw Error::serviceNotConfigured();
    co_return response;
}

}  // namespace ZorvikRequest

}  // namespace tz
