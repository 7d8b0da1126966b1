#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace tz {

// The failures of the assistant clients; what() is the sentence shown to the user.
class AssistantMessageError : public std::runtime_error {
public:
    enum class Kind {
        Validation,
        RateLimited,
        Server,
        Unexpected,
        Transport,
        NotLinked,
        RelinkRequired,
        NoAssistant,
        ImageTooLarge,
        MessageInProgress,
        InvalidResponse,
        ServiceNotConfigured,
    };

    static AssistantMessageError validation(const QString& message);
    static AssistantMessageError rateLimited(std::optional<double> retryAfter);
    static AssistantMessageError server(int status, std::optional<QString> message);
    static AssistantMessageError unexpected(int status, std::optional<QString> message);
    static AssistantMessageError transport(int code);
    static AssistantMessageError notLinked();
    static AssistantMessageError relinkRequired();
    static AssistantMessageError noAssistant();
    static AssistantMessageError imageTooLarge();
    static AssistantMessageError messageInProgress();
    static AssistantMessageError invalidResponse();
    static AssistantMessageError serviceNotConfigured();

    Kind kind() const { return kind_; }
    int status() const { return status_; }  // the HTTP status, or the transport error code
    std::optional<QString> message() const { return message_; }
    std::optional<double> retryAfter() const { return retryAfter_; }
    QString description() const { return QString::fromStdString(what()); }

    bool operator==(const AssistantMessageError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && message_ == other.message_ &&
               retryAfter_ == other.retryAfter_;
    }

private:
    AssistantMessageError(Kind kind, const QString& description, int status = 0,
                          std::optional<QString> message = std::nullopt, std::optional<double> retryAfter = std::nullopt);

    Kind kind_;
    int status_ = 0;
    std::optional<QString> message_;
    std::optional<double> retryAfter_;
};

}  // namespace tz
