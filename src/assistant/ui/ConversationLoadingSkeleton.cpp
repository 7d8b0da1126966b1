/*
 * Paints placeholder shapes for text that is still loading and moves a highlight over them. Each
 * widget builds its shapes as one path in paintEvent, fills them, then hands that path to its
 * Shimmer as the mask. The Shimmer is a child of the widget; its looping animation stores a phase
 * and asks the widget to repaint, and the next paint turns the phase into a position. The size
 * hints add up the same measures the painting uses, so the two must change together.
 */
#include "assistant/ui/ConversationLoadingSkeleton.h"

#include "core/TaviTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace tz {

namespace {

// Consulted when a Shimmer is constructed, not while it runs: a change reaches only those made
// afterwards.
bool g_reduceMotion = false;

QColor barColor() {
    QColor c = TaviTheme::text().current();
    c.setAlphaF(0.14);
    return c;
}

void addCapsule(QPainterPath& path, const QRectF& r) {
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
}

}  // namespace

// With motion reduced no animation is made; the null pointer then makes paint draw nothing and
// isRunning return false.
Shimmer::Shimmer(QWidget* target) : QObject(target) {
    if (g_reduceMotion) return;
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1400);
    animation_->setLoopCount(-1);
    // The captured target outlives this connection because the Shimmer is its child and goes with
    // it.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this, target](const QVariant& v) {
        phase_ = v.toReal();
        target->update();
    });
    animation_->start();
}

void Shimmer::setReduceMotion(bool reduce) { g_reduceMotion = reduce; }
bool Shimmer::reduceMotion() { return g_reduceMotion; }
bool Shimmer::isRunning() const { return animation_ && animation_->state() == QAbstractAnimation::Running; }

qreal Shimmer::bandWidth(qreal w) { return std::max(0.4 * std::max(w, 1.0), 90.0); }

// At both ends the band lies just outside the content, so the jump back at each loop is not seen.
// For w = 300 the band is 120 wide: phase 0 gives -120, 0.5 gives 90 and 1 gives 300.
qreal Shimmer::offset(qreal w, qreal phase) {
    const qreal width = std::max(w, 1.0);
    const qreal band = bandWidth(width);
    return -band + phase * (width + band);
}

void Shimmer::paint(QPainter& painter, const QPainterPath& mask, const QRectF& bounds) const {
    if (!animation_) return;
    const qreal band = bandWidth(bounds.width());
    const qreal x = bounds.left() + offset(bounds.width(), phase_);
    QLinearGradient g(QPointF(x, 0), QPointF(x + band, 0));
    QColor white(Qt::white);
    white.setAlphaF(highlightOpacity(TaviTheme::isDark()));
    g.setColorAt(0, Qt::transparent);
    g.setColorAt(0.5, white);
    g.setColorAt(1, Qt::transparent);
    // The clip must not outlast this call, as the painter belongs to the caller.
    painter.save();
    painter.setClipPath(mask);
    painter.fillRect(QRectF(x, bounds.top(), band, bounds.height()), g);
    painter.restore();
}

SkeletonBars::SkeletonBars(QList<QSizeF> bars, int spacing, QWidget* parent)
    : QWidget(parent), bars_(std::move(bars)), spacing_(spacing), shimmer_(new Shimmer(this)) {
    setAccessibleName(QStringLiteral("Loading conversation"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SkeletonBars::sizeHint() const {
    qreal w = 0;
    qreal h = 0;
    for (const QSizeF& b : bars_) {
        w = std::max(w, b.width());
        h += b.height();
    }
    // Gaps lie between bars only; the lower bound keeps an empty list from giving a negative
    // height.
    h += spacing_ * std::max<qsizetype>(0, bars_.size() - 1);
    return QSizeF(w, h).toSize();
}

void SkeletonBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    qreal y = 0;
    for (const QSizeF& b : bars_) {
        addCapsule(path, QRectF(0, y, b.width(), b.height()));
        y += b.height() + spacing_;
    }
    p.fillPath(path, barColor());
    shimmer_->paint(p, path, rect());
}

QList<ConversationLoadingSkeleton::Row> ConversationLoadingSkeleton::defaultRows() {
    return {
        {0, false, {214, 178, 116}}, {1, true, {152, 84}}, {2, false, {198, 142}},
        {3, true, {104}},            {4, false, {206, 164, 92}}, {5, true, {136, 70}},
    };
}

ConversationLoadingSkeleton::ConversationLoadingSkeleton(QWidget* parent)
    : QWidget(parent), rows_(defaultRows()), shimmer_(new Shimmer(this)) {
    setAccessibleName(QStringLiteral("Loading conversation"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Top padding 10, then 9 for each bar and 7 below it, then 1 and the 7 high stamp, and bottom
// padding 10. Three lines give 10 + 27 + 21 + 1 + 7 + 10 = 76. paintEvent steps through the same
// distances, so a change there belongs here too.
qreal ConversationLoadingSkeleton::bubbleHeight(const Row& row) {
    const qreal bars = row.lineWidths.size();
    return 10 + bars * 9 + bars * 7 + 1 + 7 + 10;
}

// The default rows have 3, 2, 2, 1, 3 and 2 lines: 376 for the bubbles plus five gaps of 10 makes
// 426.
QSize ConversationLoadingSkeleton::sizeHint() const {
    qreal h = 0;
    for (const Row& r : rows_) h += bubbleHeight(r);
    h += 10 * std::max<qsizetype>(0, rows_.size() - 1);
    return {300, int(std::ceil(h))};
}

void ConversationLoadingSkeleton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = TaviTheme::isDark();
    // Bubbles stay 52 short of the full width, which shows the sides apart: in a width of 300 they
    // are 248 wide and the user's start at 52.
    const qreal bubbleWidth = std::max<qreal>(0, width() - 44 - 8);
    QPainterPath all;
    qreal y = 0;
    for (const Row& row : rows_) {
        const qreal h = bubbleHeight(row);
        const QRectF bubble(row.isUser ? width() - bubbleWidth : 0, y, bubbleWidth, h);
        QColor fill = row.isUser ? TaviTheme::blueWash().resolve(dark) : TaviTheme::paper().resolve(dark);
        if (!row.isUser) fill.setAlphaF(0.8);
        QPainterPath shape;
        shape.addRoundedRect(bubble, 12, 12);
        p.fillPath(shape, fill);
        // The whole bubble joins the mask, not just its bars, so one highlight crosses bubbles but
        // not the gaps between them.
        all.addPath(shape);
        QPainterPath bars;
        qreal by = bubble.top() + 10;
        for (qreal w : row.lineWidths) {
            addCapsule(bars, QRectF(bubble.left() + 12, by, std::min(w, bubble.width() - 24), 9));
            by += 9 + 7;
        }
        p.fillPath(bars, barColor());
        QPainterPath stamp;
        addCapsule(stamp, QRectF(bubble.left() + 12, by + 1, 62, 7));
        p.setOpacity(0.6);
        p.fillPath(stamp, barColor());
        // Without this reset the next row's bubble and bars would be painted faded too.
        p.setOpacity(1);
        y += h + 10;
    }
    shimmer_->paint(p, all, rect());
}

}  // namespace tz
