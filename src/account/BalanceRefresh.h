#pragma once

#include "account/AuthManager.h"

#include <QDateTime>

#include <optional>

#include <qcoro/qcorotask.h>

namespace tz {

// Keeps the credit balance and the app edition's account summary current:
// one refresh on request, and for the app edition a one-shot timer that
// repeats it every 15 minutes while the menu-bar window was opened in the last
// 12 hours, every hour otherwise.
class BalanceRefresh final {
public:
    explicit BalanceRefresh(AuthManager& auth);

    QCoro::Task<void> refreshBalance();
    void scheduleAccountSummaryRefresh(const QDateTime& now);
    bool hasTimer() const { return timer_.isActive(); }
    void cancelTimer();

    // The user document of `uid`, or an invalid URL when none can be formed.
    static QUrl userDocumentURL(const QString& uid);

private:
    QCoro::Task<void> refreshZorvikAppBalance();
    QCoro::Task<void> refreshTeamBalance();
    QCoro::Task<void> onTimer();
    double interval(const QDateTime& now) const;

    AuthManager& auth_;
    TimerHandle timer_;
    bool inFlight_ = false;
    std::optional<QDateTime> lastAttemptAt_;
};

}  // namespace tz
