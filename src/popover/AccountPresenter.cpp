/*
 * Reduces the signed-in user, the balance, the account summary and the upcoming meetings to texts,
 * badge tones and flags that a view can show as they stand. The work runs in stages: user and
 * balance come first, and metrics and the next meeting are filled only for the app edition once a
 * summary is there. The countdown text takes the current time as an argument, so a view can renew
 * it alone without building everything again. The tone functions at the end pair a capsule's fill
 * with a text colour meant for it.
 */
#include "popover/AccountPresenter.h"

#include "app/MenuBarIcon.h"

#include <algorithm>
#include <climits>

namespace tz::popover {

namespace {
// The count of a capped metric: the followed ones when any, else the others; a
// negative number counts as absent.
struct Capped {
    qint64 count = 0;
    bool followed = false;
    bool other = false;
};
// At most one flag is set, and toneOf() reads the tone from it. For example, (0, 4) gives count 4
// marked as other, while (-1, 0) gives count 0 with neither flag and so no capsule.
Capped capped(qint64 followed, qint64 other) {
    if (followed > 0) return {followed, true, false};
    if (other > 0) return {other, false, true};
    return {};
}
ZorvikBadgeTone toneOf(const Capped& c) {
    if (c.followed) return ZorvikBadgeTone::Red;
    if (c.other) return ZorvikBadgeTone::Gray;
    return ZorvikBadgeTone::None;
}
}  // namespace

QString AccountPresenter::badgeCount(qint64 count) {
    // The clamp comes before the narrowing to int: 5,000,000,000 becomes INT_MAX instead of
    // wrapping round, and a negative count becomes 0.
    return app::MenuBarIcon::pillText(int(std::clamp<qint64>(count, 0, INT_MAX)));
}

QString AccountPresenter::relativeStart(const QDateTime& now, const QDateTime& start) {
    const qint64 seconds = now.secsTo(start);
    // Rounds up to whole minutes in both directions: 60 s gives 1, 61 s gives 2.
    const qint64 minutes = (std::llabs(seconds) + 59) / 60;
    if (std::llabs(seconds) < 60) return QStringLiteral("now");
    QString span;
    // The bands use the rounded minutes, so 3,541 s already reads "1 h". 7,750 s is 130 minutes,
    // hence "2 h 10 min"; days are cut off, so 47 hours reads "1 d".
    if (minutes < 60)
        span = QStringLiteral("%1 min").arg(minutes);
    else if (minutes < 24 * 60)
        span = minutes % 60 ? QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60)
                            : QStringLiteral("%1 h").arg(minutes / 60);
    else
        span = QStringLiteral("%1 d").arg(minutes / (24 * 60));
    return seconds > 0 ? QStringLiteral("in ") + span : span + QStringLiteral(" ago");
}

AccountPresenter AccountPresenter::make(const std::optional<AuthUser>& user, std::optional<qint64> balance,
                                        const QString& balanceUnit, const std::optional<ZorvikAccountSummary>& summary,
                                        bool remindersActive, const QList<meetings::UpcomingMeeting>& meetings) {
    AccountPresenter p;
    if (user) {
        p.name = user->name;
        p.email = user->email;
        p.appEdition = user->isAppEdition();
    }
    if (balance) {
        p.balance = QString::number(*balance);
        QString unit = balanceUnit;
        // The check keeps unit[0] from indexing into an empty string.
        if (!unit.isEmpty()) unit[0] = unit[0].toUpper();
        p.balanceHelp = unit + QStringLiteral(" balance — 1 ") + balanceUnit + QStringLiteral(" per active minute");
    }
    // Without a user appEdition is still false, so that case leaves here too, possibly with a
    // balance set.
    if (!p.appEdition) return p;
    if (!summary) {
        p.loadingSummary = true;
        return p;
    }
    using Area = AuthManager::AccountArea;
    // The order of the appends matters: the view matches metrics to its tiles by index. This count
    // is shown in full, not shortened like the two badges below.
    p.metrics.append({QStringLiteral("Open today"), QStringLiteral("checklist"), QString::number(summary->openTasksToday),
                      ZorvikBadgeTone::None, true,
                      QStringLiteral("Open and overdue tasks due today across your active Zorvik projects"), Area::Tasks});
    const Capped messages = capped(summary->unreadMessages.followed, summary->unreadMessages.unfollowed);
    p.metrics.append({QStringLiteral("Messages"), QStringLiteral("bubble.left.and.bubble.right"), badgeCount(messages.count),
                      toneOf(messages), false,
                      messages.followed ? QStringLiteral("Unread followed messages") : QStringLiteral("Unread messages"),
                      Area::Messages});
    const Capped notes = capped(summary->unreadNotifications.followed, summary->unreadNotifications.all);
    p.metrics.append({QStringLiteral("Notifications"), QStringLiteral("bell"), badgeCount(notes.count), toneOf(notes),
                      false,
                      notes.followed ? QStringLiteral("Unread followed notifications")
                                     : QStringLiteral("Unread notifications"),
                      Area::Notifications});
    if (remindersActive && !meetings.isEmpty()) {
        // Nothing is sorted here, so the first entry of the caller's list is the one shown.
        const meetings::UpcomingMeeting& m = meetings.first();
        p.nextMeeting = NextMeeting{m.title, QStringLiteral("Join ") + m.title + QStringLiteral(" — ") + m.providerDisplayName(),
                                    m.startsAt, m.joinUrl};
    }
    return p;
}

QColor toneFill(ZorvikBadgeTone tone, bool dark) {
    switch (tone) {
    // Fills dark enough for white text (at least 4.5:1) in both appearances.
    case ZorvikBadgeTone::Red: return QColor(224, 0, 0);
    // darker(125) divides the brightness by 1.25, which takes the largest channel from 146 to
    // about 117.
    case ZorvikBadgeTone::Gray: return dark ? QColor(0x5A, 0x6B, 0x78) : QColor(113, 133, 146).darker(125);
    case ZorvikBadgeTone::Blue: return QColor(0x00, 0x5F, 0xCC);
    case ZorvikBadgeTone::None: return QColor(Qt::transparent);
    }
    return QColor(Qt::transparent);
}

ColorToken toneText(ZorvikBadgeTone tone, bool emphasized) {
    if (tone != ZorvikBadgeTone::None) return ColorToken::OnAccent;
    return emphasized ? ColorToken::AccentText : ColorToken::Secondary;
}

}  // namespace tz::popover
