#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace tz {

// The failures of the service's JSON requests. what() is the sentence shown to the user.
class ZorvikNotesError : public std::runtime_error {
public:
    enum class Kind {
        Validation,
        RateLimited,
        Server,
        Unexpected,
        Transport,
        NotLinked,
        RelinkRequired,
        ProjectNotAccessible,
        PushInProgress,
        InvalidResponse,
        ServiceNotConfigured,
    };

    static ZorvikNotesError validation(const QString& message);
    static ZorvikNotesError rateLimited(std::optional<double> retryAfter);
    static ZorvikNotesError server(int status, std::optional<QString> message);
    static ZorvikNotesError unexpected(int status, std::optional<QString> message);
    static ZorvikNotesError transport(int code);
    static ZorvikNotesError notLinked();
    static ZorvikNotesError relinkRequired();
    static ZorvikNotesError projectNotAccessible();
    static ZorvikNotesError pushInProgress();
    static ZorvikNotesError invalidResponse();
    static ZorvikNotesError serviceNotConfigured();

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    int code() const { return status_; }  // the transport error code
    std::optional<QString> message() const { return message_; }
    std::optional<double> retryAfter() const { return retryAfter_; }
    QString description() const { return QString::fromStdString(what()); }

    bool operator==(const ZorvikNotesError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && message_ == other.message_ &&
               retryAfter_ == other.retryAfter_;
    }

private:
    ZorvikNotesError(Kind kind, const QString& description, int status = 0, std::optional<QString> message = {},
                     std::optional<double> retryAfter = {});

    Kind kind_;
    int status_ = 0;
    std::optional<QString> message_;
    std::optional<double> retryAfter_;
};

}  // namespace tz
