/*
 * Picks the failed jobs out of a job list and turns them into card values, adding a top-up offer
 * where the failure code asks for one.
 */
#include "popover/notes/JobCardPresenter.h"

namespace tz::popover::JobCardPresenter {

// With no user the answer is the credits wording.
QString buyBalanceLabel(const std::optional<AuthUser>& user) {
    return user && user->isAppEdition() ? QStringLiteral("Get gold on Zorvik") : QStringLiteral("Buy credits");
}

bool asksForTopUp(const std::optional<QString>& code) {
    return code && *code == QLatin1String("insufficient_credits");
}

QList<JobCardView> cards(const QList<TranscriptionJob>& jobs, const std::optional<AuthUser>& user) {
    QList<JobCardView> out;
    for (const TranscriptionJob& job : jobs) {
        const auto* failed = std::get_if<JobState::Failed>(&job.state);
        if (!failed) continue;
        // The label stays empty unless a top-up is offered.
        JobCardView card{job.id, failed->message, asksForTopUp(failed->code), {}};
        if (card.showsTopUp) card.topUpLabel = buyBalanceLabel(user);
        out.append(card);
    }
    return out;
}

}  // namespace tz::popover::JobCardPresenter
