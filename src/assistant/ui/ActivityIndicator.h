#pragma once

#include <QWidget>

class QTimer;

namespace tz {

// A small spinning progress indicator (an arc turning around its centre).
class ActivityIndicator final : public QWidget {
public:
    explicit ActivityIndicator(int size = 12, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int size_;
    int angle_ = 0;
    QTimer* timer_;
};

}  // namespace tz
