#pragma once

#include "core/TurningIndicator.h"

namespace tz {

// A small spinning progress indicator (an arc turning around its centre).
class ActivityIndicator final : public TurningIndicator {
public:
    explicit ActivityIndicator(int size = 12, QWidget* parent = nullptr) : TurningIndicator(size, parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace tz
