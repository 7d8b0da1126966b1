#pragma once

#include <QList>
#include <QWidget>

class QVariantAnimation;

namespace tz {

// A highlight band that sweeps across painted shapes every 1.4 s, leading to
// trailing edge; nothing moves when motion is reduced.
class Shimmer final : public QObject {
public:
    explicit Shimmer(QWidget* target);
    // The band's width for content of width `w`: max(0.4 w, 90), w at least 1.
    static qreal bandWidth(qreal w);
    // The white of the band: 0.24 opaque in the dark appearance, 0.62 in the light one.
    static qreal highlightOpacity(bool dark) { return dark ? 0.24 : 0.62; }
    // The band's offset at `phase` (0…1) for content of width `w`: from −band to w.
    static qreal offset(qreal w, qreal phase);
    // Paints the band over `mask` (the painted shapes) in `bounds`.
    void paint(class QPainter& painter, const class QPainterPath& mask, const QRectF& bounds) const;
    bool isRunning() const;

    // The desktop offers no reduced-motion switch; tests and the app may set it.
    static void setReduceMotion(bool reduce);
    static bool reduceMotion();

private:
    QVariantAnimation* animation_ = nullptr;
    qreal phase_ = 0;
};

// Bars of text in rounded capsules, shimmering: the stand-in for a title being loaded.
class SkeletonBars final : public QWidget {
public:
    SkeletonBars(QList<QSizeF> bars, int spacing, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<QSizeF> bars_;
    int spacing_;
    Shimmer* shimmer_;
};

// The placeholder of a conversation while its first page loads: six bubbles
// of text bars, alternating sides, with a shimmer sweeping over them.
class ConversationLoadingSkeleton final : public QWidget {
public:
    struct Row {
        int id = 0;
        bool isUser = false;
        QList<qreal> lineWidths;
    };
    static QList<Row> defaultRows();

    explicit ConversationLoadingSkeleton(QWidget* parent = nullptr);
    const QList<Row>& rows() const { return rows_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }
    const Shimmer& shimmer() const { return *shimmer_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static qreal bubbleHeight(const Row& row);
    QList<Row> rows_;
    Shimmer* shimmer_;
};

}  // namespace tz
