#include "core/FloatingPlacement.h"

#include "core/UserDefaults.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace tz {

namespace {
constexpr char kMark[] = "tzFloatingWindow";
constexpr int kGap = 8;

// The first taken frame that `frame` meets, with the gap kept round it.
const QRect* firstOverlap(const QRect& frame, const QList<QRect>& taken) {
    for (const QRect& other : taken)
        if (frame.intersects(other.adjusted(-kGap, -kGap, kGap, kGap))) return &other;
    return nullptr;
}
}  // namespace

void markFloatingWindow(QWidget* window) {
    if (window) window->setProperty(kMark, true);
}

QPoint freeFloatingPlace(const QRect& wanted, const QRect& area, const QList<QRect>& taken) {
    if (!firstOverlap(wanted, taken) || area.isEmpty()) return wanted.topLeft();
    QRect frame = wanted;
    int columnLeft = wanted.left();
    // Each step passes one taken frame, so the walk ends.
    for (int step = 0; step < 4 * (taken.size() + 1) * (taken.size() + 1); ++step) {
        const QRect* other = firstOverlap(frame, taken);
        if (!other) return frame.topLeft();
        columnLeft = std::min(columnLeft, other->left());
        frame.moveTop(other->bottom() + 1 + kGap);
        if (frame.bottom() > area.bottom()) {
            // This column is full: the next one starts at the top, left of all it held.
            frame.moveTop(wanted.top());
            frame.moveRight(columnLeft - 1 - kGap);
            columnLeft = frame.left();
            if (frame.left() < area.left()) break;
        }
    }
    return wanted.topLeft();
}

QPoint freeFloatingPlace(const QWidget* window, const QRect& wanted, const QRect& area) {
    QList<QRect> taken;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != window && other->isVisible() && other->property(kMark).toBool())
            taken << other->frameGeometry();
    return freeFloatingPlace(wanted, area, taken);
}

std::optional<QRect> storedWindowFrame(const QString& key) {
    const auto text = UserDefaults::shared().string(key);
    if (!text) return std::nullopt;
    const QStringList parts = text->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

void storeWindowFrame(const QString& key, const QRect& frame) {
    UserDefaults::shared().setString(
        key, QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

}  // namespace tz
