/*
 * Runs two linked cycles on the event loop: a poll that fetches the meeting list, and a one-shot
 * timer that reminds of the next meeting in it. An accepted list is stored and the reminder
 * planned from it; the end of the poll then plans the next one, using that reminder's meeting to
 * choose the time. A shown or expired reminder has its key saved in Settings before the next is
 * planned. Since a poll is suspended while it waits for the network, generation_, the account id
 * and pollInFlight_ guard it against changes made meanwhile.
 */
#include "meetings/UpcomingMeetingScheduler.h"

#include "account/ZorvikNotesError.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "meetings/MeetingAccount.h"
#include "meetings/UpcomingMeetingReminderPolicy.h"
#include "meetings/UpcomingMeetingsClient.h"
#include "platform/SystemEvents.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <exception>

TZ_LOGGING_CATEGORY(lcReminder, "meeting-reminder")

namespace tz::meetings {

namespace Policy = UpcomingMeetingReminderPolicy;

namespace {
double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}
}  // namespace

UpcomingMeetingScheduler::UpcomingMeetingScheduler(MeetingAccount& account, Options options, QObject* parent)
    : QObject(parent),
      account_(account),
      clock_(options.clock ? *options.clock : Clock::system()),
      systemEvents_(options.systemEvents),
      leadMinutes_(Settings::meetingReminderLeadMinutes()) {
    if (systemEvents_) {
        QPointer<UpcomingMeetingScheduler> self(this);
        systemEventsSubscription_ = systemEvents_->subscribe([self](platform::SystemEvent) {
            // Woke, unlocked or the clock was set: what was planned may be wrong now.
            QTimer::singleShot(0, self.data(), [self] {
                // Checked again here because the scheduler may have been destroyed or switched off
                // between the event and this queued call.
                if (!self || !self->enabled_) return;
                self->scheduleNextReminder();
                self->schedulePoll(0);
            });
        });
    }
}

UpcomingMeetingScheduler::~UpcomingMeetingScheduler() {
    tasks_.shutdown();
    if (systemEvents_) systemEvents_->unsubscribe(systemEventsSubscription_);
}

QDateTime UpcomingMeetingScheduler::now() const {
    return clock_.now();
}

void UpcomingMeetingScheduler::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // Lets a waiting poll notice a switch off and on again, after which enabled_ alone would look
    // unchanged.
    ++generation_;
    qCInfo(lcReminder, "reminders %s", enabled ? "enabled" : "disabled");
    if (enabled) {
        schedulePoll(0);
    } else {
        cancelTimers();
        setMeetings({});
        pendingReminder_.reset();
        lastPollAt_.reset();
    }
}

void UpcomingMeetingScheduler::setLeadMinutes(int minutes) {
    minutes = std::clamp(minutes, 1, 30);
    if (minutes == leadMinutes_) return;
    leadMinutes_ = minutes;
    scheduleNextReminder();
}

void UpcomingMeetingScheduler::schedulePoll(double seconds) {
    pollTimer_.cancel();
    if (!enabled_) return;
    if (seconds <= 0) {
        // This call is not held in pollTimer_, so cancelTimers cannot stop it. If reminders go off
        // before it runs, poll returns at its enabled_ check; passing `this` as context makes Qt
        // drop it when the scheduler is destroyed.
        QTimer::singleShot(0, this, [this] { startPoll(); });
        return;
    }
    pollTimer_ = clock_.singleShot(
        Seconds(seconds), [this] { startPoll(); }, Clock::Precision::Coarse);
}

void UpcomingMeetingScheduler::startPoll() {
    tasks_.start("poll", [this](std::stop_token stop) { return poll(stop); });
}

QCoro::Task<void> UpcomingMeetingScheduler::poll(std::stop_token stop) {
    // Nothing is planned on this path. A poll already in flight plans the next one when it
    // completes, but without an app edition user polling rests until schedulePoll is called again.
    if (!enabled_ || pollInFlight_ || !account_.hasAppEditionUser()) co_return;
    pollInFlight_ = true;
    const quint64 generation = generation_;
    const QString accountId = account_.accountId();
    // After every wait: the scheduler may be going away, switched, or serve another account.
    const auto stale = [&] { return generation != generation_ || account_.accountId() != accountId; };

    QString token;
    std::exception_ptr failure;
    try {
        token = co_await account_.validIdToken();
    } catch (...) {
        // Kept instead of handled here, so that token and request failures share the branch below,
        // after the stop and stale checks.
        failure = std::current_exception();
    }
    // Tested before stale(), which reads members: once a stop is requested, the coroutine ends
    // without touching the scheduler.
    if (stop.stop_requested()) co_return;
    if (stale()) co_return finishDroppedPoll();

    std::optional<UpcomingMeetingList> reply;
    if (!failure) {
        try {
            reply = co_await UpcomingMeetingsClient::listUpcoming(token, kWindowMinutes, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        if (stop.stop_requested()) co_return;
        if (stale()) co_return finishDroppedPoll();
    }

    if (reply) {
        lastPollAt_ = now();
        // The value is unset before the first reply, and an unset optional differs from both true
        // and false, so that reply emits the signal either way.
        if (calendarConnected_ != reply->calendarConnected) {
            calendarConnected_ = reply->calendarConnected;
            emit calendarConnectedChanged();
        }
        qCInfo(lcReminder, "poll ok — meetings: %lld, calendarConnected: %d, partialFailure: %d",
               static_cast<long long>(reply->meetings.size()), reply->calendarConnected ? 1 : 0,
               reply->partialFailure ? 1 : 0);
        // A partial list never replaces a known one.
        if (!(reply->partialFailure && !meetings_.isEmpty())) {
            // The list must be stored first, because scheduleNextReminder plans from meetings_.
            setMeetings(reply->meetings);
            scheduleNextReminder();
        }
    } else {
        bool rejected = false;
        QString description;
        try {
            std::rethrow_exception(failure);
        } catch (const ZorvikNotesError& e) {
            rejected = e.kind() == ZorvikNotesError::Kind::RelinkRequired;
            description = e.description();
        } catch (const std::exception& e) {
            description = QString::fromUtf8(e.what());
        } catch (...) {
            description = QStringLiteral("unknown error");
        }
        if (rejected) {
            qCCritical(lcReminder, "poll rejected the stored token — signing out");
            // If this has switched the scheduler off, scheduleNextPoll below returns without
            // planning anything.
            account_.handleTokenRejected();  // signing out switches the reminders off
        } else {
            qCCritical(lcReminder, "poll failed: %s", qUtf8Printable(description));
            // A failure counts as a poll, so the next try waits the normal interval. With an old
            // time left here the poll could already be overdue and would repeat after
            // kShortestPollDelaySeconds.
            lastPollAt_ = now();
        }
    }
    pollInFlight_ = false;
    scheduleNextPoll();
}

// A reply for an earlier switch or another account: not used; poll afresh when on.
void UpcomingMeetingScheduler::finishDroppedPoll() {
    pollInFlight_ = false;
    // Switching on during the old poll asks for a new one, which is turned away while
    // pollInFlight_ is set; this makes up for it.
    if (enabled_) schedulePoll(0);
}

void UpcomingMeetingScheduler::scheduleNextPoll() {
    if (!enabled_) return;
    const QDateTime current = now();
    // A poll is due 600 s after the last, or sooner to refresh the list 300 s before the anchor
    // meeting. Last polled at 12:00 with a meeting at 12:12, the next comes at 12:07 instead of
    // 12:10. With a meeting at 12:04 that earlier moment has passed, so 12:10 stands.
    const QDateTime due = lastPollAt_.value_or(current).addMSecs(static_cast<qint64>(kPollIntervalSeconds * 1000));
    std::optional<QDateTime> anchor;
    if (pendingReminder_) {
        anchor = pendingReminder_->startsAt;
    } else if (!meetings_.isEmpty()) {
        anchor = meetings_.first().startsAt;
    }
    QDateTime next = due;
    const std::optional<QDateTime> ahead =
        anchor ? std::optional(anchor->addMSecs(-static_cast<qint64>(kPollAheadOfMeetingSeconds * 1000)))
               : std::nullopt;
    if (ahead && *ahead > current && *ahead < due) {
        next = *ahead;
    } else if (current >= due) {
        next = current;
    }
    // An overdue poll gives 0 s here and is raised to 1 s, which keeps polls from following each
    // other without a pause.
    schedulePoll(std::max(kShortestPollDelaySeconds, secondsBetween(current, next)));
}

void UpcomingMeetingScheduler::scheduleNextReminder() {
    // The old plan is dropped first, so a return below leaves neither a timer nor a pending
    // meeting behind.
    reminderTimer_.cancel();
    pendingReminder_.reset();
    if (!enabled_) return;
    const QDateTime current = now();
    const QStringList stored = Settings::remindedMeetingKeys();
    const QSet<QString> reminded(stored.begin(), stored.end());
    const auto plan = Policy::nextReminder(meetings_, current, leadMinutes_, reminded);
    if (!plan) return;
    pendingReminder_ = plan->meeting;
    const double fireIn = secondsBetween(current, plan->fire);
    // Meeting titles stay out of the log.
    qCInfo(lcReminder, "reminder armed in %llds (starts in %llds)", static_cast<long long>(fireIn),
           static_cast<long long>(secondsBetween(current, plan->meeting.startsAt)));
    armReminderTimer(fireIn);
}

void UpcomingMeetingScheduler::armReminderTimer(double seconds) {
    reminderTimer_.cancel();
    // A reminder due now still waits 0.1 s, so the callback runs from the timer and not inside the
    // call that planned it.
    reminderTimer_ = clock_.singleShot(Seconds(std::max(kShortestReminderDelaySeconds, seconds)),
                                       [this] { fireReminder(); });
}

void UpcomingMeetingScheduler::fireReminder() {
    reminderTimer_.cancel();
    if (!enabled_ || !pendingReminder_) return;
    // A copy, because the pending reminder is reset below while its key is still needed, and the
    // callback could change it too.
    const UpcomingMeeting meeting = *pendingReminder_;
    const QDateTime current = now();
    if (current < meeting.startsAt.addSecs(Policy::kGraceAfterStartSeconds)) {
        const bool shown = onMeetingStartingSoon ? onMeetingStartingSoon(meeting) : false;
        if (shown) {
            qCInfo(lcReminder, "reminder shown");
            pendingReminder_.reset();
            // Saved before planning again; otherwise the same meeting would be chosen once more.
            Settings::addRemindedMeetingKey(Policy::reminderKey(meeting));
            scheduleNextReminder();
        } else {
            qCInfo(lcReminder, "reminder blocked (recording or another prompt) — retrying in %llds",
                   static_cast<long long>(kRefusedReminderRetrySeconds));
            // The meeting stays pending without a saved key, so tries go on every 30 s until the
            // grace after its start ends.
            armReminderTimer(kRefusedReminderRetrySeconds);
        }
        return;
    }
    qCCritical(lcReminder,
               "reminder dropped without showing — meeting started %llds ago (asleep through the fire date, or "
               "presentation stayed blocked)",
               static_cast<long long>(secondsBetween(meeting.startsAt, current)));
    pendingReminder_.reset();
    // The key is saved although nothing was shown, so this meeting stays out even if the clock is
    // later set back.
    Settings::addRemindedMeetingKey(Policy::reminderKey(meeting));
    scheduleNextReminder();
}

void UpcomingMeetingScheduler::cancelTimers() {
    pollTimer_.cancel();
    reminderTimer_.cancel();
}

void UpcomingMeetingScheduler::setMeetings(QList<UpcomingMeeting> meetings) {
    // An unchanged list emits no signal, so listeners are not woken by each poll.
    if (meetings == meetings_) return;
    meetings_ = std::move(meetings);
    emit meetingsChanged();
}

}  // namespace tz::meetings
