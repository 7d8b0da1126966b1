#pragma once

#include "meetings/MeetingCostCounter.h"

#include <QDateTime>
#include <QFont>
#include <QRectF>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace tz {
class TaviAvatar;
}

namespace tz::meetings {

class CostSymbolButton;
class LiveDot;

// The content of the meeting cost panel: live dot, state and time, the total
// with coins rising from it, the rate, a rotating tip and the people and salary
// steppers. While counting it is rebuilt at most every 0.25 s from the counter
// at the current moment; otherwise only when the counter changes.
class MeetingCostCard final : public QWidget {
    Q_OBJECT
public:
    explicit MeetingCostCard(MeetingCostCounter& counter, QWidget* parent = nullptr);
    ~MeetingCostCard() override;

    QSize sizeHint() const override { return {312, 196}; }

    // How often the card was rebuilt (timeline ticks and counter changes).
    int rebuildCount() const { return rebuilds_; }
    int paintCount() const { return paints_; }
    int coinsInFlight() const { return static_cast<int>(coins_.size()); }
    bool isBouncing() const { return bounce_; }
    bool timelineRunning() const { return timeline_.isActive(); }

    // Header buttons, for the panel's click rule and tests.
    CostSymbolButton* pauseButton() const { return pause_; }
    CostSymbolButton* endButton() const { return end_; }
    CostSymbolButton* closeButton() const { return close_; }
    CostSymbolButton* fewerPeopleButton() const { return fewerPeople_; }
    CostSymbolButton* morePeopleButton() const { return morePeople_; }
    CostSymbolButton* lowerSalaryButton() const { return lowerSalary_; }
    CostSymbolButton* raiseSalaryButton() const { return raiseSalary_; }

    QString titleText() const;
    QString rateLine() const;
    QString tipText() const;
    QColor heatColor() const;

    // The footer's salary text as drawn: at least 84 px wide, growing into the
    // free space between the groups, shrinking to 80 % and elided only beyond that.
    struct SalaryLabel {
        QRectF rect;
        QFont font;
        QString text;
    };
    SalaryLabel salaryLabel() const;

    static double lowerSalaryStep(double salary);
    static double raiseSalaryStep(double salary);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    struct Coin {
        QUuid id;
        QString label;
        qreal drift;
        qreal progress = 0;  // 0 at rest, 1 at the end of its flight
        QVariantAnimation* flight = nullptr;
    };

    void rebuild();
    void updateTimeline();
    void layoutControls();
    void spawnCoin();
    void removeCoin(const QUuid& id);
    void celebrate();
    void startTipTransition(const QString& oldText, bool oldAdvice);
    void paintTotal(QPainter& painter, const QRectF& area, const QColor& heat);
    void paintTip(QPainter& painter, const QRectF& area);
    void paintFooterLabels(QPainter& painter);

    MeetingCostCounter& counter_;
    QTimer timeline_;
    QDateTime date_;
    int rebuilds_ = 0;
    int paints_ = 0;

    std::optional<qint64> lastCoinTick_;
    std::optional<int> lastMilestones_;
    std::vector<Coin> coins_;

    bool bounce_ = false;
    qreal bounceProgress_ = 0;  // 0 at rest, 1 fully celebrating
    QVariantAnimation* bounceAnimation_ = nullptr;

    std::optional<MeetingCostTip> tip_;
    QString previousTip_;
    bool previousAdvice_ = false;
    qreal tipProgress_ = 1;  // 1 when no transition runs
    QVariantAnimation* tipAnimation_ = nullptr;

    LiveDot* dot_;
    TaviAvatar* avatar_;
    CostSymbolButton* pause_;
    CostSymbolButton* end_;
    CostSymbolButton* close_;
    CostSymbolButton* fewerPeople_;
    CostSymbolButton* morePeople_;
    CostSymbolButton* lowerSalary_;
    CostSymbolButton* raiseSalary_;
};

// A pulsing dot: a ring that grows and fades every 1.4 s while live; a plain
// muted dot otherwise.
class LiveDot final : public QWidget {
public:
    explicit LiveDot(QWidget* parent = nullptr);
    void setLive(bool live);
    bool isLive() const { return live_; }
    bool isPulsing() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void startPulse();
    bool live_ = false;
    qreal pulse_ = 0;
    QVariantAnimation* animation_;
};

}  // namespace tz::meetings
