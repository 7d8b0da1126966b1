#pragma once

#include "core/HttpRetry.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tz {

// What the errors of the service's JSON clients have in common. A client's
// error derives from it with its own list of kinds (which names at least
// Validation, RateLimited, Server, Transport and InvalidResponse) and supplies
// the failures whose sentence is its own: unexpected(status, message) and
// relinkRequired(). what() is the sentence shown to the user.
template <typename Derived, typename KindType>
class ZorvikServiceError : public std::runtime_error {
public:
    using Kind = KindType;

    static Derived validation(const QString& message) { return Derived(Kind::Validation, message, 0, message); }
    static Derived rateLimited(std::optional<double> retryAfter) {
        return Derived(Kind::RateLimited, QStringLiteral("Zorvik is rate limiting requests. Try again in a moment."), 0,
                       std::nullopt, retryAfter);
    }
    static Derived server(int status, std::optional<QString> message) {
        return Derived(Kind::Server, QStringLiteral("Zorvik is temporarily unavailable. Try again in a moment."),
                       status, std::move(message));
    }
    static Derived transport(int code) {
        return Derived(Kind::Transport, QStringLiteral("Could not reach Zorvik. Check your connection and try again."),
                       code);
    }
    static Derived invalidResponse() {
        return Derived(Kind::InvalidResponse, QStringLiteral("Zorvik returned an unreadable response."));
    }

    // The error of a status that every endpoint of the service answers alike
    // (400, 401, 429, 5xx; any other is unexpected), or nothing for 2xx.
    // `text` is the reply's own error text; a 400 without one reads `invalidRequest`.
    static std::optional<Derived> fromStatus(int status, std::optional<QString> text,
                                             const std::optional<QByteArray>& retryAfter,
                                             const QString& invalidRequest = QStringLiteral("Invalid request")) {
        if (status >= 200 && status <= 299) return std::nullopt;
        switch (status) {
            case 400:
                return Derived::validation(text.value_or(invalidRequest));
            case 401:
                return Derived::relinkRequired();
            case 429:
                return Derived::rateLimited(http::retryAfterSeconds(retryAfter));
            default:
                break;
        }
        if (status >= 500 && status <= 599) return Derived::server(status, std::move(text));
        return Derived::unexpected(status, std::move(text));
    }

    Kind kind() const { return kind_; }
    int status() const { return status_; }  // the HTTP status, or the transport error code
    std::optional<QString> message() const { return message_; }
    std::optional<double> retryAfter() const { return retryAfter_; }
    QString description() const { return QString::fromStdString(what()); }

    bool operator==(const ZorvikServiceError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && message_ == other.message_ &&
               retryAfter_ == other.retryAfter_;
    }

protected:
    ZorvikServiceError(Kind kind, const QString& description, int status, std::optional<QString> message,
                       std::optional<double> retryAfter)
        : std::runtime_error(description.toStdString()),
          kind_(kind),
          status_(status),
          message_(std::move(message)),
          retryAfter_(retryAfter) {}

private:
    Kind kind_;
    int status_ = 0;
    std::optional<QString> message_;
    std::optional<double> retryAfter_;
};

}  // namespace tz
