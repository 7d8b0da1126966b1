#pragma once

#include <QTimer>
#include <QWidget>

namespace tz {

// A small square progress indicator that turns 30° every 80 ms, only while
// shown. A subclass paints it at angle().
class TurningIndicator : public QWidget {
public:
    explicit TurningIndicator(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }
    bool isSpinning() const { return timer_.isActive(); }

protected:
    int indicatorSize() const { return size_; }
    int angle() const { return angle_; }
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int size_;
    int angle_ = 0;
    QTimer timer_;
};

}  // namespace tz
