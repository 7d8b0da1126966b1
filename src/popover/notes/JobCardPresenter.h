#pragma once

#include "account/AccountModel.h"
#include "transcription/TranscriptionJob.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tz::popover {

// The card of one failed transcription job.
struct JobCardView {
    QUuid id;
    QString message;  // outside text: shown as plain text, wrapped, never truncated
    // The top-up button, only for the exact code "insufficient_credits".
    bool showsTopUp = false;
    QString topUpLabel;
    bool operator==(const JobCardView&) const = default;
};

namespace JobCardPresenter {
inline constexpr const char16_t* kDismissHelp = u"Dismiss";
// The label of the top-up button: the app edition buys gold, everyone else credits.
QString buyBalanceLabel(const std::optional<AuthUser>& user);
// Whether a failure's machine code asks for a top-up.
bool asksForTopUp(const std::optional<QString>& code);
// The cards of the failed jobs among `jobs`, in their order.
QList<JobCardView> cards(const QList<TranscriptionJob>& jobs, const std::optional<AuthUser>& user);
}  // namespace JobCardPresenter

}  // namespace tz::popover
