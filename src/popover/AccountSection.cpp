/*
 * Builds the account card's widgets once and afterwards only changes their contents and
 * visibility. Signals from the auth manager, the meeting scheduler and the app state all lead to
 * refresh(), which asks AccountPresenter::make() for a new snapshot, keeps it in presented_ and
 * copies it into the widgets. Click handlers read that same snapshot, so a click acts on what the
 * card currently shows. A timer renews only the meeting's countdown between refreshes, and runs
 * only while there is a meeting to count to.
 */
#include "popover/AccountSection.h"

#include "app/AppState.h"
#include "core/TaviTheme.h"
#include "meetings/UpcomingMeetingScheduler.h"
#include "popover/PopoverIcons.h"
#include "popover/PopoverWidgets.h"
#include "popover/notes/ElidedLabel.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::popover {

namespace Theme = TaviTheme;

namespace {

// The value of a metric on its tone's capsule.
class ToneCapsule final : public QLabel {
public:
    explicit ToneCapsule(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setFont(Theme::font(11, QFont::Bold));
        setMinimumSize(19, 14);
    }
    // Keeps the tone for paintEvent() and sets the text colour that goes with it. The side margins
    // of 5 exist only with a capsule, so a bare number takes no extra width; update() is needed
    // because a new tone may leave the text unchanged.
    void setTone(ZorvikBadgeTone tone, bool emphasized) {
        tone_ = tone;
        setContentsMargins(tone == ZorvikBadgeTone::None ? 0 : 5, 0, tone == ZorvikBadgeTone::None ? 0 : 5, 0);
        setColor(this, toneText(tone, emphasized));
        update();
    }

protected:
    // The capsule is painted first and the label's own painting follows, which puts the text on
    // top. A radius of half the height makes the ends full half circles, whatever the width.
    void paintEvent(QPaintEvent* event) override {
        if (tone_ != ZorvikBadgeTone::None) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(toneFill(tone_, Theme::isDark()));
            const QRectF r = QRectF(rect());
            painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        QLabel::paintEvent(event);
    }

private:
    ZorvikBadgeTone tone_ = ZorvikBadgeTone::None;
};

}  // namespace

AccountSection::AccountSection(app::AppState& state, AuthManager& auth, QWidget* parent)
    : QWidget(parent), state_(state), auth_(auth) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    // The user row.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* person = new QLabel(this);
    // A pixmap has its colours fixed when it is made, so the same lambda runs now and again on
    // each appearance change. The coin and calendar icons below work the same way.
    const auto paintPerson = [person] {
        person->setPixmap(PopoverIcons::icon(QStringLiteral("person.crop.circle.fill"), ColorToken::Secondary, 20).pixmap(20, 20));
    };
    paintPerson();
    Theme::onAppearanceChange(person, paintPerson);
    row->addWidget(person);
    auto* who = new QVBoxLayout;
    who->setSpacing(1);
    name_ = elidedLabel(11, ColorToken::Text, this, QFont::Medium);
    email_ = elidedLabel(10, ColorToken::Secondary, this);
    who->addWidget(name_);
    who->addWidget(email_);
    row->addLayout(who, 1);
    balance_ = new TintedPanel(ColorToken::Orange, 0.15, -1, this);  // a capsule
    auto* badge = new QHBoxLayout(balance_);
    badge->setContentsMargins(7, 3, 7, 3);
    badge->setSpacing(3);
    auto* coin = new QLabel(balance_);
    const auto paintCoin = [coin] {
        coin->setPixmap(PopoverIcons::icon(QStringLiteral("circlebadge.2.fill"), ColorToken::Orange, 10).pixmap(10, 10));
    };
    paintCoin();
    Theme::onAppearanceChange(coin, paintCoin);
    badge->addWidget(coin);
    balanceText_ = plainLabel(QString(), 11, ColorToken::Orange, balance_, QFont::DemiBold);
    badge->addWidget(balanceText_);
    row->addWidget(balance_);
    signOut_ = iconButton(QStringLiteral("door.left.hand.open"), ColorToken::Secondary,
                          QString::fromUtf8(AccountPresenter::kSignOut), true, this);
    // Sign-out only asks the app state; the card itself changes when a signal brings a new
    // refresh().
    connect(signOut_, &QAbstractButton::clicked, this, [this] { state_.signOut(); });
    row->addWidget(signOut_);
    column->addLayout(row);

    // The summary's loading line.
    loading_ = new QWidget(this);
    auto* loading = new QHBoxLayout(loading_);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(7);
    loading->addWidget(new BusySpinner(12, loading_));
    loading->addWidget(plainLabel(QString::fromUtf8(AccountPresenter::kLoading), 10, ColorToken::Secondary, loading_));
    loading->addStretch(1);
    column->addWidget(loading_);

    // The metric strip: three tiles with a rule between two.
    strip_ = new TintedPanel(ColorToken::Text, 0.045, 8, this);
    auto* tiles = new QHBoxLayout(strip_);
    tiles->setContentsMargins(0, 8, 0, 8);
    tiles->setSpacing(0);
    // The tiles are created empty, and refresh() fills them by position. The count of three has to
    // match the metrics that AccountPresenter::make() appends: a fourth metric would get no tile,
    // and with fewer the last tile would keep its old contents.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            auto* rule = new QFrame(strip_);
            rule->setFrameShape(QFrame::VLine);
            rule->setFrameShadow(QFrame::Plain);
            rule->setFixedHeight(28);
            setColor(rule, ColorToken::Muted);
            tiles->addWidget(rule);
        }
        auto* tile = new AreaButton(strip_);
        auto* stack = new QVBoxLayout(tile);
        stack->setContentsMargins(2, 2, 2, 2);
        stack->setSpacing(3);
        auto* head = new QHBoxLayout;
        head->setSpacing(4);
        head->addStretch(1);
        auto* icon = new QLabel(tile);
        // refresh() finds the parts of a tile by the object names "icon", "title" and "value" and
        // uses the results without a null check, so a name changed here must be changed there as
        // well.
        icon->setObjectName(QStringLiteral("icon"));
        head->addWidget(icon);
        QLabel* title = plainLabel(QString(), 9, ColorToken::Secondary, tile);
        title->setObjectName(QStringLiteral("title"));
        head->addWidget(title);
        head->addStretch(1);
        stack->addLayout(head);
        auto* value = new ToneCapsule(tile);
        value->setObjectName(QStringLiteral("value"));
        stack->addWidget(value, 0, Qt::AlignHCenter);
        tiles->addWidget(tile, 1);
        tiles_.append(tile);
        // Captures the index and not the metric, because presented_ is replaced on every refresh.
        // The bounds check covers a click that arrives when the current snapshot has no metrics.
        connect(tile, &QAbstractButton::clicked, this, [this, i] {
            if (i < presented_.metrics.size()) auth_.openZorvikAppAccountArea(presented_.metrics[i].area);
        });
    }
    column->addWidget(strip_);

    // The next calendar meeting.
    next_ = new AreaButton(this);
    auto* meeting = new QHBoxLayout(next_);
    meeting->setContentsMargins(2, 4, 2, 2);
    meeting->setSpacing(6);
    auto* calendar = new QLabel(next_);
    const auto paintCalendar = [calendar] {
        calendar->setPixmap(PopoverIcons::icon(QStringLiteral("calendar"), ColorToken::Secondary, 10).pixmap(10, 10));
    };
    paintCalendar();
    Theme::onAppearanceChange(calendar, paintCalendar);
    meeting->addWidget(calendar);
    nextTitle_ = elidedLabel(11, ColorToken::Text, next_);
    meeting->addWidget(nextTitle_, 1);
    meeting->addSpacing(4);
    nextTime_ = plainLabel(QString(), 10, ColorToken::Secondary, next_);
    meeting->addWidget(nextTime_);
    connect(next_, &QAbstractButton::clicked, this, [this] {
        // The snapshot may have lost its meeting since the button was last shown, so it is checked
        // before joinUrl is read.
        if (!presented_.nextMeeting) return;
        // Only a web link opens, through the desktop's gate; the press records nothing.
        if (const auto url = meetings::UpcomingMeeting::webURL(presented_.nextMeeting->joinUrl))
            if (const auto desktop = state_.desktop()) desktop->openUrl(*url);
    });
    column->addWidget(next_);
    // The countdown moves in whole minutes, so a tick every 15 s leaves the text at most about a
    // quarter of a minute behind.
    startClock_.setInterval(15000);
    connect(&startClock_, &QTimer::timeout, this, &AccountSection::refreshStartTime);

    // These three signals can share one loop because their member pointers have the same type; the
    // connections to other senders are written out one by one.
    for (auto signal : {&AuthManager::userChanged, &AuthManager::creditBalanceChanged, &AuthManager::accountSummaryChanged})
        connect(&auth_, signal, this, &AccountSection::refresh);
    connect(&state_.upcomingMeetings(), &meetings::UpcomingMeetingScheduler::meetingsChanged, this,
            &AccountSection::refresh);
    connect(&state_.upcomingMeetings(), &meetings::UpcomingMeetingScheduler::calendarConnectedChanged, this,
            &AccountSection::refresh);
    connect(&state_, &app::AppState::meetingReminderPreferenceChanged, this, &AccountSection::refresh);
    // The metric icons are tinted inside refresh(), so a change between light and dark needs a
    // full refresh to draw them again.
    Theme::onAppearanceChange(this, [this] { refresh(); });
    refresh();
}

// Takes the whole state anew each time instead of tracking what changed, so any signal may call
// it, in any order and repeatedly. presented_ is replaced before a widget is touched, since
// refreshStartTime() below reads it.
void AccountSection::refresh() {
    presented_ = AccountPresenter::make(auth_.user(), auth_.creditBalance(), auth_.balanceUnit(), auth_.accountSummary(),
                                        state_.meetingRemindersActive(), state_.upcomingMeetings().meetings());
    const AccountPresenter& p = presented_;
    name_->setText(p.name);
    email_->setText(p.email);
    balance_->setVisible(p.balance.has_value());
    balanceText_->setText(p.balance.value_or(QString()));
    balance_->setToolTip(plainToolTip(p.balanceHelp.value_or(QString())));
    loading_->setVisible(p.loadingSummary);
    strip_->setVisible(!p.metrics.isEmpty());
    // Bounded by both lists: with no metrics the loop does nothing and the tiles keep their old
    // contents inside the hidden strip.
    for (int i = 0; i < tiles_.size() && i < p.metrics.size(); ++i) {
        const AccountMetric& m = p.metrics[i];
        QAbstractButton* tile = tiles_[i];
        tile->setToolTip(m.help);
        tile->setAccessibleName(m.title + QLatin1Char(' ') + m.value);
        const ColorToken tint = m.emphasized ? ColorToken::AccentText : ColorToken::Secondary;
        tile->findChild<QLabel*>(QStringLiteral("icon"))
            ->setPixmap(PopoverIcons::icon(m.symbol, tint, 10).pixmap(10, 10));
        auto* title = tile->findChild<QLabel*>(QStringLiteral("title"));
        title->setText(m.title);
        // Starts from the family alone, so size and weight are set from scratch and nothing from
        // an earlier refresh carries over.
        QFont f = QFont(title->font().family());
        f.setPixelSize(9);
        f.setWeight(m.emphasized ? QFont::DemiBold : QFont::Normal);
        title->setFont(f);
        setColor(title, m.emphasized ? ColorToken::Text : ColorToken::Secondary);
        // ToneCapsule declares no meta-object of its own, so the search goes by QLabel and name.
        // The cast holds because the constructor gives the name "value" only to a ToneCapsule.
        auto* value = static_cast<ToneCapsule*>(tile->findChild<QLabel*>(QStringLiteral("value")));
        value->setText(m.value);
        value->setTone(m.tone, m.emphasized);
    }
    next_->setVisible(p.nextMeeting.has_value());
    if (p.nextMeeting) {
        nextTitle_->setText(p.nextMeeting->title);
        next_->setToolTip(plainToolTip(p.nextMeeting->help));
        next_->setAccessibleName(p.nextMeeting->help);
        // The text is set at once, since the first tick comes a full interval later. start() on a
        // running timer begins its interval again, which does no harm right after this update.
        refreshStartTime();
        startClock_.start();
    } else {
        startClock_.stop();
    }
}

void AccountSection::refreshStartTime() {
    if (!presented_.nextMeeting) return;
    // secsTo() compares points in time, so the current time in UTC works whatever time zone
    // startsAt carries.
    nextTime_->setText(AccountPresenter::relativeStart(QDateTime::currentDateTimeUtc(), presented_.nextMeeting->startsAt));
}

}  // namespace tz::popover
