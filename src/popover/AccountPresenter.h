#pragma once

#include "account/AccountModel.h"
#include "account/AuthManager.h"
#include "meetings/UpcomingMeeting.h"
#include "popover/PopoverColors.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tz::popover {

// One tile of the app edition's metric strip.
struct AccountMetric {
    QString title;
    QString symbol;
    QString value;
    ZorvikBadgeTone tone = ZorvikBadgeTone::None;
    bool emphasized = false;
    QString help;
    AuthManager::AccountArea area = AuthManager::AccountArea::Tasks;
    bool operator==(const AccountMetric&) const = default;
};

// What the account card shows: the user row, the balance badge and, for the
// app edition, the metric strip (or its loading line) and the next meeting.
struct AccountPresenter {
    struct NextMeeting {
        QString title;
        QString help;  // "Join <title> — <provider>"
        QDateTime startsAt;
        QString joinUrl;
        bool operator==(const NextMeeting&) const = default;
    };

    QString name;
    QString email;
    std::optional<QString> balance;      // the number, no grouping
    std::optional<QString> balanceHelp;  // "Gold balance — 1 gold per active minute"
    bool appEdition = false;
    bool loadingSummary = false;  // app edition, no summary yet
    QList<AccountMetric> metrics;  // empty unless a summary is there
    std::optional<NextMeeting> nextMeeting;

    static AccountPresenter make(const std::optional<AuthUser>& user, std::optional<qint64> balance,
                                 const QString& balanceUnit, const std::optional<ZorvikAccountSummary>& summary,
                                 bool remindersActive, const QList<meetings::UpcomingMeeting>& meetings);

    // A count in a badge: "+99" from 100 on.
    static QString badgeCount(qint64 count);
    // The live count until a start: "in 5 min", "in 2 h 10 min", "now", "5 min ago".
    static QString relativeStart(const QDateTime& now, const QDateTime& start);

    static constexpr const char* kLoading = "Loading Zorvik account…";
    static constexpr const char* kSignOut = "Sign out";
};

// The capsule colours of a badge tone; the value's colour for a tile.
QColor toneFill(ZorvikBadgeTone tone, bool dark);
ColorToken toneText(ZorvikBadgeTone tone, bool emphasized);

}  // namespace tz::popover
