/*
 * Forwards each account question to the account manager at the moment of the call and keeps no
 * copy, so a changed user shows at the next call.
 */
#include "meetings/MeetingAccount.h"

#include "account/AuthManager.h"

namespace tz::meetings {

bool AuthManagerMeetingAccount::hasAppEditionUser() const {
    return auth_.user() && auth_.user()->isAppEdition();
}

QString AuthManagerMeetingAccount::accountId() const {
    return auth_.user() ? auth_.user()->uid : QString();
}

QCoro::Task<QString> AuthManagerMeetingAccount::validIdToken() {
    return auth_.validIdToken();
}

void AuthManagerMeetingAccount::handleTokenRejected() {
    auth_.handleZorvikTokenRejected();
}

}  // namespace tz::meetings
