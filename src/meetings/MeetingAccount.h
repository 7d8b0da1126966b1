#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace tz {
class AuthManager;
}

namespace tz::meetings {

// What the calendar reminders need of the signed-in account.
class MeetingAccount {
public:
    virtual ~MeetingAccount() = default;
    // A user of the app edition is signed in.
    virtual bool hasAppEditionUser() const = 0;
    // Who is signed in (empty when nobody): a reply for another account is not used.
    virtual QString accountId() const = 0;
    // The token for a service call; throws when there is none.
    virtual QCoro::Task<QString> validIdToken() = 0;
    // The service refused the token.
    virtual void handleTokenRejected() = 0;
};

// The account manager of the app as the reminders see it.
class AuthManagerMeetingAccount final : public MeetingAccount {
public:
    explicit AuthManagerMeetingAccount(AuthManager& auth) : auth_(auth) {}
    bool hasAppEditionUser() const override;
    QString accountId() const override;
    QCoro::Task<QString> validIdToken() override;
    void handleTokenRejected() override;

private:
    AuthManager& auth_;
};

}  // namespace tz::meetings
