/*
 * Shows the running meeting cost on a fixed-size card whose buttons act on the counter. rebuild()
 * is the centre: it takes one moment from the counter's clock into date_, compares the new figures
 * with the last ones to start coins, bounces and tip slides, and updates the controls. Painting
 * then reads its figures at date_, so cost and time agree within a frame. A rebuild comes from the
 * timer, from the counter's change signal while visible, and from showing the card. Animations run
 * in between by changing progress fields and asking for a repaint.
 */
#include "meetings/MeetingCostCard.h"

#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "meetings/MeetingCostSymbols.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTextLayout>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tz::meetings {

namespace {
// Fixed geometry of the 312 × 196 card: a 2 px margin around the card shape,
// then 14 px padding around the content.
constexpr qreal kLeft = 16;
constexpr qreal kRight = 296;
constexpr qreal kHeaderTop = 16;
constexpr qreal kHeaderHeight = 22;
// Each row is placed from the one above: the total starts at 44, the rate line at 96, and the tip
// fills 117 to 151.
constexpr qreal kTotalTop = kHeaderTop + kHeaderHeight + 6;
constexpr qreal kTotalHeight = 52;
constexpr qreal kRateTop = kTotalTop + kTotalHeight;
constexpr qreal kRateHeight = 15;
constexpr qreal kTipTop = kRateTop + kRateHeight + 6;
constexpr qreal kTipHeight = 34;
// The footer hangs from the lower content edge, 196 - 16 = 180, and not from the tip. It starts at
// 156, so a row above can grow by 5 px before the two overlap.
constexpr qreal kFooterTop = 180 - 24;
constexpr int kMaxCoins = 6;
constexpr int kTimelineMs = 250;

const QString kTickingText = QStringLiteral("The clock is ticking ⏱️");

QColor systemRed() {
    return TaviTheme::isDark() ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

// The band limits are multiples of the steps on both sides, so stepping up or down lands exactly
// on 100000 and 300000.
double salaryStepSize(double value) {
    if (value < 100000) return 5000;
    if (value < 300000) return 10000;
    return 50000;
}

// Lays `text` out in at most two lines of `width`, the second elided when more follows.
QStringList twoLines(const QString& text, const QFont& font, qreal width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The line holds no text until it has a width, so textLength() below depends on this call.
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the whole remaining text rather than what the layout would
            // fit, because elidedText() can add its ellipsis only when it sees that more follows.
            // simplified() turns line breaks into spaces first.
            const QString rest = text.mid(line.textStart());
            lines << QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}
}  // namespace

MeetingCostCard::MeetingCostCard(MeetingCostCounter& counter, QWidget* parent)
    : QWidget(parent), counter_(counter) {
    setFixedSize(312, 196);
    setAttribute(Qt::WA_TranslucentBackground);
    timeline_.setInterval(kTimelineMs);
    timeline_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire early: never more than 4 a second
    connect(&timeline_, &QTimer::timeout, this, &MeetingCostCard::rebuild);

    dot_ = new LiveDot(this);
    avatar_ = new TaviAvatar(18, this);
    avatar_->hide();

    // The buttons are children of the card, which deletes them. The texts and symbols set here are
    // starting values; rebuild() replaces those that depend on the counter's state.
    auto makeButton = [this](CostSymbolButton::Shape shape, const QString& symbol, const QString& help) {
        auto* button = new CostSymbolButton(shape, this);
        button->setSymbol(symbol);
        button->setHelp(help);
        return button;
    };
    using Shape = CostSymbolButton::Shape;
    pause_ = makeButton(Shape::Circle, QStringLiteral("pause.fill"), QStringLiteral("Pause"));
    end_ = makeButton(Shape::Circle, QStringLiteral("stop.fill"), QStringLiteral("End meeting"));
    // The help stays empty here because rebuild() sets it, as it differs for a finished meeting.
    close_ = makeButton(Shape::Circle, QStringLiteral("xmark"), QString());
    fewerPeople_ = makeButton(Shape::RoundedSquare, QStringLiteral("minus"), QStringLiteral("Someone left"));
    morePeople_ = makeButton(Shape::RoundedSquare, QStringLiteral("plus"), QStringLiteral("Someone joined"));
    lowerSalary_ = makeButton(Shape::RoundedSquare, QStringLiteral("minus"), QStringLiteral("Lower the average salary"));
    raiseSalary_ = makeButton(Shape::RoundedSquare, QStringLiteral("plus"), QStringLiteral("Raise the average salary"));

    connect(pause_, &QAbstractButton::clicked, this, [this] { counter_.togglePause(); });
    connect(end_, &QAbstractButton::clicked, this, [this] { counter_.stop(); });
    connect(close_, &QAbstractButton::clicked, this, [this] { counter_.closePanel(); });
    // No range check is needed at the buttons: rebuild() disables them at the limits.
    connect(fewerPeople_, &QAbstractButton::clicked, this,
            [this] { counter_.setParticipants(counter_.participants() - 1); });
    connect(morePeople_, &QAbstractButton::clicked, this,
            [this] { counter_.setParticipants(counter_.participants() + 1); });
    connect(lowerSalary_, &QAbstractButton::clicked, this,
            [this] { counter_.setAnnualSalary(lowerSalaryStep(counter_.annualSalary())); });
    connect(raiseSalary_, &QAbstractButton::clicked, this,
            [this] { counter_.setAnnualSalary(raiseSalaryStep(counter_.annualSalary())); });
    // A hidden card skips the work; showEvent() catches up when it appears.
    connect(&counter_, &MeetingCostCounter::changed, this, [this] {
        if (isVisible()) rebuild();
    });

    layoutControls();
    // The first rebuild runs while the card is still hidden. It records the coin and milestone
    // baselines, and leaves the timer stopped.
    rebuild();
}

MeetingCostCard::~MeetingCostCard() = default;

double MeetingCostCard::lowerSalaryStep(double salary) {
    // The small offset makes a band limit use the step of the band below. From 100000 the step is
    // 5000 and the result 95000; without it the step would be 10000 and 95000 would be skipped. A
    // value between steps goes to the next lower one: 82000 gives 17 * 5000 - 5000 = 80000.
    const double step = salaryStepSize(salary - 0.001);
    return std::clamp(std::ceil(salary / step) * step - step, MeetingCostCounter::minAnnualSalary,
                      MeetingCostCounter::maxAnnualSalary);
}

double MeetingCostCard::raiseSalaryStep(double salary) {
    // Going up, a band limit already uses the larger step: 95000 leads to 100000 and then to
    // 110000. An uneven 82000 goes to 85000.
    const double step = salaryStepSize(salary);
    return std::clamp(std::floor(salary / step) * step + step, MeetingCostCounter::minAnnualSalary,
                      MeetingCostCounter::maxAnnualSalary);
}

void MeetingCostCard::layoutControls() {
    // Header buttons are 22 px wide with gaps of 6 and are placed from the right edge: close at
    // 274, end at 246, pause at 218.
    dot_->setGeometry(static_cast<int>(kLeft), static_cast<int>(kHeaderTop + 4), 14, 14);
    close_->move(static_cast<int>(kRight - 22), static_cast<int>(kHeaderTop));
    end_->move(static_cast<int>(kRight - 22 - 6 - 22), static_cast<int>(kHeaderTop));
    pause_->move(static_cast<int>(kRight - 3 * 22 - 2 * 6), static_cast<int>(kHeaderTop));
    const int footerY = static_cast<int>(kFooterTop + 1);
    fewerPeople_->move(static_cast<int>(kLeft), footerY);
    // The gap between the two people buttons is the 44 px that paintFooterLabels() fills with the
    // symbol and count, plus 2 px on either side.
    morePeople_->move(static_cast<int>(kLeft + 22 + 2 + 44 + 2), footerY);
    raiseSalary_->move(static_cast<int>(kRight - 22), footerY);
    // The label grows to the left from a fixed right edge, so this button moves with it: 22 px for
    // itself and 2 px of gap.
    lowerSalary_->move(static_cast<int>(std::floor(salaryLabel().rect.left())) - 2 - 22, footerY);
}

QColor MeetingCostCard::heatColor() const {
    // The colour follows elapsed time, not cost. At exactly 1800 seconds it is already the warning
    // colour, and at 3600 the error colour.
    const double elapsed = counter_.elapsed(date_);
    if (elapsed < 1800) return TaviTheme::accent().current();
    if (elapsed < 3600) return TaviTheme::warning().current();
    return TaviTheme::error().current();
}

QString MeetingCostCard::titleText() const {
    if (counter_.isFinished()) return QStringLiteral("Meeting over");
    if (counter_.isPaused()) return QStringLiteral("Paused");
    return QStringLiteral("Meeting cost");
}

QString MeetingCostCard::rateLine() const {
    const MeetingCostRate rate = counter_.rate();
    // The default rate gives about 290.70 an hour, which the line below turns into about 4.84 a
    // minute.
    const double hourly = rate.annualSalary * 1.25 / 1720 * static_cast<double>(rate.participants);
    if (counter_.isFinished()) {
        return QString::number(counter_.participants()) + QStringLiteral(" people · ") +
               MeetingCostCounter::elapsedString(counter_.elapsed(date_)) + QStringLiteral(" · ") +
               counter_.format(hourly, 0) + QStringLiteral("/h");
    }
    return counter_.format(hourly, 0) + QStringLiteral("/h · ") + counter_.format(hourly / 3600 * 60, 2) +
           QStringLiteral("/min");
}

QString MeetingCostCard::tipText() const {
    return tip_ ? tip_->text : kTickingText;
}

void MeetingCostCard::rebuild() {
    ++rebuilds_;
    // One moment serves the whole rebuild and the paints that follow it. Asking the clock again
    // while painting could show a cost and a time that do not match.
    date_ = counter_.clock().now();
    const bool active = counter_.isActive();
    const bool paused = counter_.isPaused();
    const bool finished = counter_.isFinished();

    const double cost = counter_.cost(date_);
    const double coinValue = MeetingCostComparisons::coinStep(counter_.rate().perSecond());
    // Counts the whole coin values in the total: 7.30 at a coin value of 0.5 gives 14. The upper
    // bound keeps the conversion to an integer in range.
    const auto coinTick = static_cast<qint64>(std::clamp(std::trunc(cost / coinValue), 0.0, 1.0e15));
    // Without a previous tick there is nothing to compare, so opening the card on a running total
    // launches no coin. A jump over several values still launches just one.
    if (lastCoinTick_ && active && !paused && coinTick > *lastCoinTick_) spawnCoin();
    lastCoinTick_ = coinTick;
    const int milestones = MeetingCostComparisons::milestonesPassed(cost);
    // The milestone baseline works the same way, but a pause does not hold back a celebration.
    if (lastMilestones_ && active && milestones > *lastMilestones_) celebrate();
    lastMilestones_ = milestones;

    const auto tip = counter_.tip(date_);
    // The old tip must be copied before tip_ is overwritten, since the slide still draws it on its
    // way out.
    const QString oldText = tip_ ? tip_->text : QString();
    const bool oldAdvice = tip_ && tip_->suggestsFewerPeople;
    const bool firstBuild = rebuilds_ == 1;
    tip_ = tip;
    // Comparing texts keeps an unchanged tip from restarting its slide at every tick. A missing
    // tip counts as an empty text, so changes to and from the placeholder slide as well.
    if (!firstBuild && (tip ? tip->text : QString()) != oldText) startTipTransition(oldText, oldAdvice);

    pause_->setVisible(active);
    end_->setVisible(active);
    pause_->setSymbol(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    pause_->setHelp(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    close_->setHelp(finished ? QStringLiteral("Close") : QStringLiteral("Hide (keeps counting in the system tray)"));
    const qint64 people = counter_.participants();
    const double salary = counter_.annualSalary();
    // The count can be stepped between 1 and 500. A finished meeting locks all four steppers, so
    // its final figures stay as they are.
    fewerPeople_->setEnabled(!(people < 2 || finished));
    morePeople_->setEnabled(!(people > 499 || finished));
    lowerSalary_->setEnabled(!(salary <= MeetingCostCounter::minAnnualSalary || finished));
    raiseSalary_->setEnabled(!(salary >= MeetingCostCounter::maxAnnualSalary || finished));
    dot_->setLive(active && !paused);
    layoutControls();  // the salary label's width follows its text
    avatar_->setVisible(tip_ && tip_->suggestsFewerPeople);
    // The resting place centres the 18 px avatar in the 34 px row, at 125; during a slide the
    // animation moves it from below.
    avatar_->move(static_cast<int>(kLeft), static_cast<int>(kTipTop + (kTipHeight - 18) / 2));

    updateTimeline();
    update();
}

// Brings the timer in line with the current state and may be called at any time. A running timer
// is left alone, because start() would begin its interval anew and frequent rebuilds could keep
// pushing the next tick back.
void MeetingCostCard::updateTimeline() {
    const bool run = isVisible() && counter_.isActive() && !counter_.isPaused();
    if (run && !timeline_.isActive())
        timeline_.start();
    else if (!run)
        timeline_.stop();
}

// The salary is drawn, not a widget: its hover help is shown here.
bool MeetingCostCard::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // The hover area comes from the same salaryLabel() that painting uses, so it follows the
        // width of the text.
        const QRect salary = salaryLabel().rect.toAlignedRect();
        if (salary.contains(help->pos())) {
            // Given the rectangle, Qt hides the help again once the pointer leaves it.
            QToolTip::showText(help->globalPos(), QStringLiteral("Average annual salary per person; the counter adds 25 % employer costs"), this, salary);
            return true;
        }
    }
    return QWidget::event(event);
}

void MeetingCostCard::showEvent(QShowEvent*) {
    // Changes made while hidden were ignored, so everything is recomputed here; the rebuild also
    // starts the timer if the meeting is running.
    rebuild();
}

void MeetingCostCard::hideEvent(QHideEvent*) {
    timeline_.stop();
}

void MeetingCostCard::spawnCoin() {
    const double value = MeetingCostComparisons::coinStep(counter_.rate().perSecond());
    Coin coin;
    coin.id = QUuid::createUuid();
    // Amounts below 1 need two digits, or a coin of 0.5 would lose its fraction.
    coin.label = QStringLiteral("+") + counter_.format(value, value < 1 ? 2 : 0);
    // A sideways drift between -24 and 24 px spreads coins that follow each other.
    coin.drift = QRandomGenerator::global()->bounded(48.0) - 24.0;
    auto* flight = new QVariantAnimation(this);
    flight->setStartValue(0.0);
    flight->setEndValue(1.0);
    flight->setDuration(1600);
    flight->setEasingCurve(QEasingCurve::OutCubic);
    // The callbacks hold the id and not a pointer, because adding or erasing coins moves the
    // elements of the vector. An id that is gone simply matches nothing.
    const QUuid id = coin.id;
    connect(flight, &QVariantAnimation::valueChanged, this, [this, id](const QVariant& value) {
        for (Coin& c : coins_)
            if (c.id == id) c.progress = value.toReal();
        update();
    });
    coin.flight = flight;
    coins_.push_back(coin);
    // The oldest coins make room first. Their animations belong to the card and would otherwise
    // live as long as it does.
    while (coins_.size() > kMaxCoins) {
        coins_.front().flight->deleteLater();
        coins_.erase(coins_.begin());
    }
    flight->start();
    // The delay is 200 ms longer than the flight, so the coin has faded out completely before it
    // is removed.
    QTimer::singleShot(1800, this, [this, id] { removeCoin(id); });
}

void MeetingCostCard::removeCoin(const QUuid& id) {
    const auto it = std::find_if(coins_.begin(), coins_.end(), [&](const Coin& c) { return c.id == id; });
    // This is a normal case: a coin pushed out by the limit in spawnCoin() still has its timer
    // pending.
    if (it == coins_.end()) return;
    it->flight->deleteLater();
    coins_.erase(it);
    update();
}

void MeetingCostCard::celebrate() {
    bounce_ = true;
    // The animation is created once and reused for both the rise and the return, so the handler is
    // connected a single time.
    if (!bounceAnimation_) {
        bounceAnimation_ = new QVariantAnimation(this);
        connect(bounceAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            bounceProgress_ = value.toReal();
            update();
        });
    }
    bounceAnimation_->stop();
    // Starting from the current progress avoids a visible jump when the previous bounce has not
    // settled. OutBack briefly overshoots, so the progress can pass 1.
    bounceAnimation_->setStartValue(bounceProgress_);
    bounceAnimation_->setEndValue(1.0);
    bounceAnimation_->setDuration(250);
    bounceAnimation_->setEasingCurve(QEasingCurve::OutBack);
    bounceAnimation_->start();
    // Every celebration ends its own bounce 0.6 s later.
    QTimer::singleShot(600, this, [this] {
        bounce_ = false;
        bounceAnimation_->stop();
        bounceAnimation_->setStartValue(bounceProgress_);
        bounceAnimation_->setEndValue(0.0);
        bounceAnimation_->setDuration(500);
        bounceAnimation_->setEasingCurve(QEasingCurve::OutCubic);
        bounceAnimation_->start();
    });
    update();
}

void MeetingCostCard::startTipTransition(const QString& oldText, bool oldAdvice) {
    // An empty old text means that the placeholder was on screen, so that is what has to slide
    // out.
    previousTip_ = oldText.isEmpty() ? kTickingText : oldText;
    previousAdvice_ = oldAdvice;
    if (!tipAnimation_) {
        tipAnimation_ = new QVariantAnimation(this);
        tipAnimation_->setStartValue(0.0);
        tipAnimation_->setEndValue(1.0);
        tipAnimation_->setDuration(450);
        tipAnimation_->setEasingCurve(QEasingCurve::InOutCubic);
        connect(tipAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            tipProgress_ = value.toReal();
            // The avatar is a widget and not part of the painted row, so it is moved along by
            // hand: from 34 px below its resting place up to it.
            avatar_->move(static_cast<int>(kLeft),
                          static_cast<int>(kTipTop + (kTipHeight - 18) / 2 + (1 - tipProgress_) * kTipHeight));
            update();
        });
    }
    // The progress is reset before the start so that a paint in between still shows the old tip in
    // place.
    tipProgress_ = 0;
    tipAnimation_->stop();
    tipAnimation_->start();
}

void MeetingCostCard::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const bool dark = TaviTheme::isDark();
    const QColor heat = heatColor();

    // Card shape: the window background gradient, outlined.
    const QRectF shape(2.5, 2.5, 307, 191);
    QPainterPath path;
    path.addRoundedRect(shape, 16, 16);
    // The clip applies to the background alone; left in place, it would cut off the outer half of
    // the outline.
    painter.save();
    painter.setClipPath(path);
    TaviTheme::paintWindowBackground(painter, QRectF(2, 2, 308, 192), dark);
    painter.restore();
    // The flag covers the start of a bounce, when the progress is still near 0, and the progress
    // covers the return after the flag is cleared.
    const bool outlined = bounce_ || bounceProgress_ > 0.01;
    painter.setPen(outlined ? QPen(heat, 2) : QPen(TaviTheme::blueBorder().resolve(dark), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    // Header: title and elapsed time after the dot.
    QFont title = TaviTheme::font(13, QFont::Medium);
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(TaviTheme::text().resolve(dark));
    const QRectF header(kLeft + 14 + 6, kHeaderTop, kRight - kLeft, kHeaderHeight);
    const QString titleString = titleText();
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, titleString);
    QFont mono = TaviTheme::font(12, QFont::Medium);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    mono.setWeight(QFont::Medium);
    painter.setFont(mono);
    painter.setPen(TaviTheme::secondary().resolve(dark));
    // The width is measured with the title font, since the painter already holds the monospaced
    // one. The elapsed time starts 6 px after the title, whichever of the three titles is shown.
    const qreal titleWidth = QFontMetricsF(title).horizontalAdvance(titleString);
    painter.drawText(header.adjusted(titleWidth + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     MeetingCostCounter::elapsedString(counter_.elapsed(date_)));

    paintTotal(painter, QRectF(kLeft, kTotalTop, kRight - kLeft, kTotalHeight), heat);

    painter.setFont(TaviTheme::font(11));
    painter.setPen(TaviTheme::muted().resolve(dark));
    painter.drawText(QRectF(kLeft, kRateTop, kRight - kLeft, kRateHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(painter.font()).elidedText(rateLine(), Qt::ElideRight, kRight - kLeft));

    paintTip(painter, QRectF(kLeft, kTipTop, kRight - kLeft, kTipHeight));
    paintFooterLabels(painter);
}

void MeetingCostCard::paintTotal(QPainter& painter, const QRectF& area, const QColor& heat) {
    const QString text = counter_.format(counter_.cost(date_), 2);
    QFont font = TaviTheme::font(40, QFont::Bold);
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
    // A total too wide for the row is scaled down, to 45 % at the least: 400 px of text in 280 px
    // gives 0.7. A full bounce adds 8 % on top.
    const qreal fit = natural > 0 ? std::clamp(area.width() / natural, 0.45, 1.0) : 1.0;
    const qreal scale = fit * (1.0 + 0.08 * bounceProgress_);

    painter.save();
    // With the origin at the middle of the left edge, the text keeps its left alignment and grows
    // to the right while bouncing.
    painter.translate(area.left(), area.center().y());
    painter.scale(scale, scale);
    painter.setFont(font);
    // Dividing by the scale cancels the painter's scaling, so the text stays centred in the real
    // row height.
    const QRectF textRect(0, -area.height() / 2 / scale, natural + 4, area.height() / scale);
    if (bounceProgress_ > 0.01) {
        // A soft glow: the text smeared around itself in the heat colour.
        QColor glow = heat;
        // The glow is spread over many faint copies: at full bounce each has an opacity of 0.45 /
        // 6 = 0.075.
        glow.setAlphaF(0.45 * bounceProgress_ / 6);
        painter.setPen(glow);
        for (int i = 0; i < 12; ++i) {
            // Twelve steps of 30 degrees place the copies round a full circle.
            const qreal angle = i * M_PI / 6;
            painter.drawText(textRect.translated(4 * std::cos(angle), 4 * std::sin(angle)),
                             Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    painter.setPen(heat);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();

    // Coins rise from 150 px right of the total's leading edge.
    QFont coinFont = TaviTheme::font(12, QFont::Bold);
    painter.setFont(coinFont);
    for (const Coin& coin : coins_) {
        const qreal t = coin.progress;
        const QString label = QStringLiteral("💸 ") + coin.label;
        const qreal halfWidth = QFontMetricsF(coinFont).horizontalAdvance(label) / 2;
        // The coin's leading edge sits 150 px right of the total's; it grows about its centre.
        const qreal x = area.left() + 150 + halfWidth + coin.drift * t;
        // Over its flight a coin goes from 6 px below the centre to 34 px above, grows from 0.7 to
        // 1.15 and fades to nothing.
        const qreal y = area.center().y() + 6 + (-34 - 6) * t;
        const qreal coinScale = 0.7 + (1.15 - 0.7) * t;
        painter.save();
        painter.setOpacity(1.0 - t);
        // Moving to the centre first and scaling afterwards makes the label grow about its own
        // middle.
        painter.translate(x, y);
        painter.scale(coinScale, coinScale);
        painter.setPen(heat);
        painter.drawText(QRectF(-halfWidth - 4, -12, 2 * halfWidth + 8, 24), Qt::AlignCenter, label);
        painter.restore();
    }
}

void MeetingCostCard::paintTip(QPainter& painter, const QRectF& area) {
    const bool dark = TaviTheme::isDark();
    // Draws one tip, shifted and faded. Both the incoming and the outgoing tip use it, each with
    // its own advice flag, as that decides the font weight and the indent.
    auto drawRow = [&](const QString& text, bool advice, bool hasTip, qreal offset, qreal opacity) {
        if (opacity <= 0.001) return;
        QFont font = TaviTheme::font(11, advice ? QFont::Medium : QFont::Normal);
        // Advice leaves room for the 18 px avatar and a gap of 6.
        const qreal left = advice ? 18 + 6 : 0;
        const QStringList lines = twoLines(text, font, area.width() - left);
        const QFontMetricsF metrics(font);
        const qreal height = metrics.height() * lines.size();
        qreal y = area.top() + offset + (area.height() - height) / 2;
        painter.save();
        // The clip makes a sliding tip disappear at the edges of its row instead of running over
        // the rate line or the footer.
        painter.setClipRect(area);
        painter.setOpacity(opacity);
        painter.setFont(font);
        painter.setPen(hasTip ? TaviTheme::text().resolve(dark) : TaviTheme::muted().resolve(dark));
        for (const QString& line : lines) {
            painter.drawText(QRectF(area.left() + left, y, area.width() - left, metrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.height();
        }
        painter.restore();
    };
    const bool advice = tip_ && tip_->suggestsFewerPeople;
    // At a progress of 0.25 the new tip sits 25.5 px low at 25 % opacity, while the old one is 8.5
    // px up at 75 %.
    drawRow(tipText(), advice, tip_.has_value(), (1 - tipProgress_) * area.height(), tipProgress_);
    if (tipProgress_ < 1) {
        // Just the text of the old tip is kept, so a comparison with the placeholder tells whether
        // it is drawn muted.
        drawRow(previousTip_, previousAdvice_, previousTip_ != kTickingText, -tipProgress_ * area.height(),
                1 - tipProgress_);
    }
}

void MeetingCostCard::paintFooterLabels(QPainter& painter) {
    const bool dark = TaviTheme::isDark();
    QFont font = TaviTheme::font(11);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QFontMetricsF metrics(font);

    // People: the symbol and the count, centred in at least 44 px.
    const QRectF people(kLeft + 22 + 2, kFooterTop, 44, 24);
    const QString count = QString::number(counter_.participants());
    // The group is a 14 px symbol, a gap of 3 and the count; centring the sum keeps it in the
    // middle as the count gains digits.
    const qreal width = 14 + 3 + metrics.horizontalAdvance(count);
    const qreal x = people.center().x() - width / 2;
    const QColor textColor = TaviTheme::text().resolve(dark);
    // The symbol's box is 22 px wide and starts 4 px early, so its middle 14 px fall on the space
    // reserved above.
    paintCostSymbol(painter, QStringLiteral("person.2.fill"), QRectF(x - 4, people.top() + 1, 22, 22), textColor);
    painter.setPen(textColor);
    painter.drawText(QRectF(x + 17, people.top(), width, 24), Qt::AlignLeft | Qt::AlignVCenter, count);

    const SalaryLabel salary = salaryLabel();
    painter.save();
    painter.setPen(TaviTheme::secondary().resolve(dark));
    painter.setFont(salary.font);
    painter.drawText(salary.rect, Qt::AlignCenter, salary.text);
    painter.restore();
}

// Works out text, font and place of the salary in one go. Painting, the hover help and the
// position of the minus button all use it, which keeps them together.
MeetingCostCard::SalaryLabel MeetingCostCard::salaryLabel() const {
    QFont font = TaviTheme::font(11);
    font.setWeight(QFont::DemiBold);
    const QString text = counter_.format(counter_.annualSalary(), 0) + QStringLiteral("/yr");
    // The people group (22 + 2 + 44 + 2 + 22) and the spacing of 8 sit left of
    // the salary group; its two buttons and their spacing take 48.
    constexpr qreal kMinWidth = 84;
    // This comes to 280 - 92 - 8 - 48 = 132. At that width the minus button starts at 116, still 8
    // px right of the people group, which ends at 108.
    constexpr qreal kMaxWidth = (kRight - kLeft) - 92 - 8 - 48;
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text) + 2;
    const qreal width = std::clamp(natural, kMinWidth, kMaxWidth);
    // The font shrinks to 80 % at the least, and what is still too wide is elided. A text of 150
    // px in 132 is scaled by 0.88; one of 200 stops at 0.8 and loses its end.
    if (natural > width) {
        const qreal scale = std::max(0.8, width / natural);
        // A font has its size in pixels or in points; pixelSize() is -1 in the second case.
        if (font.pixelSize() > 0)
            font.setPixelSize(std::max(1, qRound(font.pixelSize() * scale)));
        else
            font.setPointSizeF(font.pointSizeF() * scale);
    }
    // The right edge stays at 272, next to the plus button.
    const QRectF rect(kRight - 22 - 2 - width, kFooterTop, width, 24);
    return {rect, font, QFontMetricsF(font).elidedText(text, Qt::ElideRight, width)};
}

LiveDot::LiveDot(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    setFixedSize(14, 14);
    // Mouse events pass through to the card beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1400);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // A loop count of -1 repeats until stop() is called.
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pulse_ = value.toReal();
        update();
    });
}

void LiveDot::setLive(bool live) {
    // rebuild() calls this at every tick. Without the early return the 1400 ms pulse would restart
    // each 250 ms and never finish.
    if (live_ == live) return;
    live_ = live;
    startPulse();
    update();
}

bool LiveDot::isPulsing() const {
    return animation_->state() == QAbstractAnimation::Running;
}

// Restarts the pulse from its beginning, or leaves it stopped when the dot is not live or not
// visible.
void LiveDot::startPulse() {
    animation_->stop();
    pulse_ = 0;
    if (live_ && isVisible()) animation_->start();
}

void LiveDot::showEvent(QShowEvent*) {
    startPulse();
}

void LiveDot::hideEvent(QHideEvent*) {
    // The live flag is kept, so showEvent() can pick the pulse up again.
    animation_->stop();
}

void LiveDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QColor red = systemRed();
    if (live_) {
        QColor ring = red;
        // The ring fades from an opacity of 0.28 to 0 while its radius grows from 2.8 to 7. It
        // begins hidden under the solid dot of radius 4, which is drawn afterwards.
        ring.setAlphaF(0.35 * 0.8 * (1 - pulse_));
        const qreal radius = 7 * (0.4 + 0.6 * pulse_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ring);
        painter.drawEllipse(centre, radius, radius);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(live_ ? red : TaviTheme::muted().current());
    painter.drawEllipse(centre, 4, 4);
}

}  // namespace tz::meetings
