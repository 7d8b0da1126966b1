#pragma once

#include "core/Clock.h"
#include "meetings/MeetingCost.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tz::meetings {

// The floating panel as the counter sees it.
class MeetingCostPanelPresenter {
public:
    virtual ~MeetingCostPanelPresenter() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// People × salary as a running total of what the current meeting costs. Holds
// the four cost settings and the meter; never ticks: views compute the live
// figures from a moment whenever they redraw. Main thread only.
class MeetingCostCounter final : public QObject {
    Q_OBJECT
public:
    using PanelFactory = std::function<std::unique_ptr<MeetingCostPanelPresenter>(MeetingCostCounter&)>;

    static constexpr qint64 minParticipants = 1;
    static constexpr qint64 maxParticipants = 500;
    static constexpr double minAnnualSalary = 10000;
    static constexpr double maxAnnualSalary = 2000000;

    // Loads the settings. With `presentsPanel`, `panelFactory` makes the panel on first use.
    explicit MeetingCostCounter(bool presentsPanel, PanelFactory panelFactory = {}, Clock& clock = Clock::system());
    ~MeetingCostCounter() override;

    qint64 participants() const { return participants_; }
    void setParticipants(qint64 value);
    double annualSalary() const { return annualSalary_; }
    // A value that is not a number is refused: the salary stays as it was.
    void setAnnualSalary(double value);
    QString currencyCode() const { return currencyCode_; }
    void setCurrencyCode(const QString& code);
    bool startsWithRecording() const { return startsWithRecording_; }
    void setStartsWithRecording(bool value);

    const std::optional<MeetingCostMeter>& meter() const { return meter_; }
    const std::optional<QDateTime>& finishedAt() const { return finishedAt_; }
    bool isPanelVisible() const { return panelVisible_; }

    MeetingCostRate rate() const;
    bool isActive() const { return meter_ && !finishedAt_; }
    bool isFinished() const { return meter_ && finishedAt_; }
    bool isPaused() const { return isActive() && meter_->isPaused(); }

    void start();
    void togglePause();
    void stop();
    void dismiss();
    void closePanel();
    void hidePanel();
    void showPanel();


    double cost(const QDateTime& at) const;
    double elapsed(const QDateTime& at) const;
    std::optional<MeetingCostTip> tip(const QDateTime& at) const;
    QString format(double value, int fractionDigits) const;

    static QString symbol(const QString& code);
    static QString elapsedString(double seconds);

    Clock& clock() const { return clock_; }

signals:
    // Any published value changed.
    void changed();

private:
    void applyRate();

    Clock& clock_;
    bool presentsPanel_;
    PanelFactory panelFactory_;
    std::unique_ptr<MeetingCostPanelPresenter> panel_;
    TimerHandle summaryTimer_;

    qint64 participants_;
    double annualSalary_;
    QString currencyCode_;
    bool startsWithRecording_;
    std::optional<MeetingCostMeter> meter_;
    std::optional<QDateTime> finishedAt_;
    bool panelVisible_ = false;
};

}  // namespace tz::meetings
