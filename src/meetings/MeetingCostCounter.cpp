/*
 * Turns head count and salary into the running cost of one meeting and keeps that count's life
 * cycle. Two optionals hold the state: no meter means no count, a meter alone means running or
 * paused, and a meter with an end moment means finished. Setters bound a number, store it, then
 * hand the new rate to an active meter. Figures are computed for the moment the caller passes in,
 * so views must redraw on their own schedule while time runs.
 */
#include "meetings/MeetingCostCounter.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "meetings/CurrencyFormat.h"

#include <algorithm>
#include <cmath>

namespace tz::meetings {

namespace {
const QString kStartsWithRecordingKey = QStringLiteral("meetingCostStartsWithRecording");

qint64 boundParticipants(qint64 value) {
    return std::clamp(value, MeetingCostCounter::minParticipants, MeetingCostCounter::maxParticipants);
}

double boundSalary(double value) {
    return std::clamp(value, MeetingCostCounter::minAnnualSalary, MeetingCostCounter::maxAnnualSalary);
}

// A NaN would pass through std::clamp unchanged, because comparisons with it are false, so it is
// caught first and replaced by 80000.
double loadSalary() {
    const double stored = Settings::meetingCostAnnualSalary();
    return std::isnan(stored) ? 80000.0 : boundSalary(stored);
}
}  // namespace

MeetingCostCounter::MeetingCostCounter(bool presentsPanel, PanelFactory panelFactory, Clock& clock)
    : clock_(clock),
      presentsPanel_(presentsPanel),
      panelFactory_(std::move(panelFactory)),
      participants_(boundParticipants(Settings::meetingCostParticipants())),
      annualSalary_(loadSalary()),
      currencyCode_(Settings::meetingCostCurrency()),
      startsWithRecording_(UserDefaults::shared().typedBool(kStartsWithRecordingKey).value_or(false)) {}

MeetingCostCounter::~MeetingCostCounter() = default;

// The field is set before applyRate(), which builds the new rate from it. An entry of 0 becomes 1
// and 900 becomes 500, and the bounded number is what gets stored.
void MeetingCostCounter::setParticipants(qint64 value) {
    participants_ = boundParticipants(value);
    UserDefaults::shared().setInt(QString::fromLatin1(SettingsKey::meetingCostParticipants), participants_);
    applyRate();
    emit changed();
}

void MeetingCostCounter::setAnnualSalary(double value) {
    if (std::isnan(value)) return;
    annualSalary_ = boundSalary(value);
    UserDefaults::shared().setDouble(QString::fromLatin1(SettingsKey::meetingCostAnnualSalary), annualSalary_);
    applyRate();
    emit changed();
}

void MeetingCostCounter::setCurrencyCode(const QString& code) {
    currencyCode_ = code;
    UserDefaults::shared().setString(QString::fromLatin1(SettingsKey::meetingCostCurrency), code);
    emit changed();
}

void MeetingCostCounter::setStartsWithRecording(bool value) {
    startsWithRecording_ = value;
    UserDefaults::shared().setBool(kStartsWithRecordingKey, value);
    emit changed();
}

MeetingCostRate MeetingCostCounter::rate() const {
    return MeetingCostRate{boundParticipants(participants_), boundSalary(annualSalary_)};
}

// A running or paused count takes the new rate from now on; a finished count
// keeps the rate it ended with.
void MeetingCostCounter::applyRate() {
    if (!isActive()) return;
    MeetingCostMeter copy = *meter_;
    copy.setRate(rate(), clock_.now());
    meter_ = copy;
}

void MeetingCostCounter::start() {
    // A timer left from an earlier stop() would otherwise dismiss the new count when its 90 s run
    // out.
    summaryTimer_.cancel();
    meter_ = MeetingCostMeter::startingAt(rate(), clock_.now());
    finishedAt_.reset();
    emit changed();
    showPanel();
}

void MeetingCostCounter::togglePause() {
    if (!isActive()) return;
    const QDateTime now = clock_.now();
    if (meter_->isPaused())
        meter_->resume(now);
    else
        meter_->pause(now);
    emit changed();
}

// The end moment is set before `changed` goes out, so that listeners already see a finished count.
// showPanel() brings the summary up even if the panel was hidden, and after 90 s dismiss() clears
// it.
void MeetingCostCounter::stop() {
    if (!isActive()) return;
    const QDateTime now = clock_.now();
    meter_->pause(now);
    finishedAt_ = now;
    emit changed();
    showPanel();
    summaryTimer_ = clock_.singleShot(Seconds(90), [this] { dismiss(); });
}

void MeetingCostCounter::dismiss() {
    summaryTimer_.cancel();
    // hidePanel() emits `changed` while the meter still exists; the signal at the end reports the
    // cleared count.
    hidePanel();
    meter_.reset();
    finishedAt_.reset();
    emit changed();
}

void MeetingCostCounter::hidePanel() {
    if (presentsPanel_ && panel_) panel_->hide();
    panelVisible_ = false;
    emit changed();
}

// Does nothing without a count. The panel is made once and reused, and the flag is set even when
// no panel is presented, so it records the request rather than a window's state.
void MeetingCostCounter::showPanel() {
    if (!meter_) return;
    if (presentsPanel_) {
        if (!panel_ && panelFactory_) panel_ = panelFactory_(*this);
        if (panel_) panel_->show();
    }
    panelVisible_ = true;
    emit changed();
}

void MeetingCostCounter::closePanel() {
    if (isFinished())
        dismiss();
    else
        hidePanel();
}

// A finished count is read at its end, so its figures stay as they were.
double MeetingCostCounter::cost(const QDateTime& at) const {
    return meter_ ? meter_->cost(finishedAt_.value_or(at)) : 0.0;
}

double MeetingCostCounter::elapsed(const QDateTime& at) const {
    return meter_ ? meter_->elapsed(finishedAt_.value_or(at)) : 0.0;
}

std::optional<MeetingCostTip> MeetingCostCounter::tip(const QDateTime& at) const {
    const double counted = elapsed(at);
    // The tip moves on after each 15 counted seconds: 47 s gives 47 / 15 = 3.13, so index 3. The
    // cap keeps the cast within qint64, and a finished count stays at index 0.
    const qint64 index = isFinished() ? 0 : static_cast<qint64>(std::min(counted / 15.0, 1.0e15));
    return MeetingCostComparisons::tip(cost(at), index, format(rate().perPersonHourly(), 0));
}

QString MeetingCostCounter::format(double value, int fractionDigits) const {
    return formatCurrency(value, fractionDigits, currencyCode_);
}

QString MeetingCostCounter::symbol(const QString& code) {
    if (code == QLatin1String("EUR")) return QStringLiteral("€");
    if (code == QLatin1String("USD")) return QStringLiteral("$");
    if (code == QLatin1String("GBP")) return QStringLiteral("£");
    if (code == QLatin1String("CHF")) return QStringLiteral("CHF");
    return code;
}

QString MeetingCostCounter::elapsedString(double seconds) {
    // Bounded before the cast, since converting a double outside the range of qint64 is undefined.
    // 65 s gives 1:05 and 3725 s gives 1:02:05.
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 9.0e15);
    const auto s = static_cast<qint64>(clamped);
    if (s < 3600) return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

}  // namespace tz::meetings
