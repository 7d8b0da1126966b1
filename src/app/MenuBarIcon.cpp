/*
 * Paints the tray picture in 18-unit coordinates at double resolution and keeps each finished
 * image in a cache. image() reduces a badge and the writing flag to a key, returns the stored
 * picture if there is one, and otherwise draws the icon, ring, dot and pill in that order, later
 * layers on top. The source icon and the cache are function-local statics, so replacing the icon
 * must also empty the cache.
 */
#include "app/MenuBarIcon.h"

#include "core/TaviComponents.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace tz::app::MenuBarIcon {

namespace {
constexpr qreal kScale = 2.0;

// Each field that alters the picture has to be part of operator<, or two different states would
// share one cached image.
struct Key {
    Badge::Kind kind;
    int count;
    AccountBadgeTone tone;
    bool writing;
    bool operator<(const Key& other) const {
        return std::tie(kind, count, tone, writing) < std::tie(other.kind, other.count, other.tone, other.writing);
    }
};

// The empty optional means not loaded yet, while a held null image means the icon is missing; this
// keeps a failed load from being repeated.
std::optional<QImage>& sourceSlot() {
    static std::optional<QImage> source;  // loaded once, also when missing
    return source;
}

const QImage& source() {
    auto& slot = sourceSlot();
    if (!slot) slot = appIcon();
    return *slot;
}

std::map<Key, std::unique_ptr<QImage>>& cache() {
    static std::map<Key, std::unique_ptr<QImage>> images;
    return images;
}

QFont pillFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // 9 units of the 18-unit image: pixels, not typographic points.
    font.setPixelSize(9);
    font.setBold(true);
    return font;
}

QColor toneColor(AccountBadgeTone tone) {
    switch (tone) {
        case AccountBadgeTone::Red:
            return QColor(224, 0, 0);
        case AccountBadgeTone::Gray:
            return QColor(113, 133, 146);
        case AccountBadgeTone::Blue:
            return QColor(0x0a, 0x84, 0xff);
        case AccountBadgeTone::None:
            break;
    }
    return Qt::transparent;
}

QColor dotColor(Badge::Kind kind) {
    switch (kind) {
        case Badge::Kind::Live:
            return QColor(0x34, 0xc7, 0x59);
        case Badge::Kind::Muted:
            return QColor(0xff, 0x3b, 0x30);
        case Badge::Kind::Recording:
            return QColor(0xff, 0x95, 0x00);
        case Badge::Kind::Paused:
            return QColor(0xff, 0xcc, 0x00);
        // None and Account have no dot; image() recognises that by the zero alpha.
        default:
            return Qt::transparent;
    }
}

qreal pillWidth(const QString& text) {
    const qreal w = QFontMetricsF(pillFont()).horizontalAdvance(text);
    // The floor of 13 equals the pill height, so a short text gets a round pill. A text 5.4 wide
    // gives 6 + 7 = 13, one 10.8 wide gives 11 + 7 = 18.
    return std::max(std::ceil(w) + 7, 13.0);
}
}  // namespace

QString pillText(int count) {
    return count <= 99 ? QString::number(count) : QStringLiteral("+99");
}

qreal imageWidth(const Badge& badge) {
    if (badge.kind != Badge::Kind::Account) return kIconSize;
    return kIconSize + 2 + pillWidth(pillText(badge.count));
}

void setSourceForTesting(const QImage& image) {
    sourceSlot() = image;
    cache().clear();
}

const QImage* image(const Badge& badge, bool isWriting) {
    const QImage& icon = source();
    if (icon.isNull()) return nullptr;
    // Count and tone matter for account badges only; resetting them otherwise makes equal badges
    // meet in one cache entry, as Badge's operator== sees them.
    const Key key{badge.kind, badge.kind == Badge::Kind::Account ? badge.count : 0,
                  badge.kind == Badge::Kind::Account ? badge.tone : AccountBadgeTone::None, isWriting};
    auto& images = cache();
    if (auto it = images.find(key); it != images.end()) return it->second.get();

    const qreal width = imageWidth(badge);
    // Sized in real pixels: an account badge with the narrowest pill is 18 + 2 + 13 = 33 units
    // wide, so 66 by 36 pixels.
    auto result = std::make_unique<QImage>(QSize(std::ceil(width * kScale), kIconSize * kScale),
                                           QImage::Format_ARGB32_Premultiplied);
    result->fill(Qt::transparent);
    // Set before the painter opens, so that everything below is given in units; otherwise the icon
    // would fill only the top left quarter of its square.
    result->setDevicePixelRatio(kScale);
    QPainter painter(result.get());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The icon, cut to the circle inscribed in its square and slightly enlarged
    // so that its own rounded corners fall outside the circle.
    const QRectF square(0, 0, kIconSize, kIconSize);
    // The clip has to end with the icon, since the dot's corner and the pill lie outside the
    // circle.
    painter.save();
    QPainterPath circle;
    circle.addEllipse(square);
    painter.setClipPath(circle);
    painter.drawImage(square.adjusted(-2.25, -2.25, 2.25, 2.25), icon);
    painter.restore();

    if (isWriting) {
        // An open ring with its gap at the upper right.
        QPen pen(QColor(0x0a, 0x84, 0xff), 2.5, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Half the pen width is taken off, so the outer edge of the stroke touches the square: 9 -
        // 1.25 = 7.75, plus 1.25 of stroke is 9 again.
        const qreal radius = kIconSize / 2.0 - 1.25;
        const QRectF arc(9 - radius, 9 - radius, 2 * radius, 2 * radius);
        // Qt counts in sixteenths of a degree, counter-clockwise from three o'clock: the arc runs
        // from 90 to 350 degrees and leaves 100 open.
        painter.drawArc(arc, 90 * 16, 260 * 16);
        painter.setPen(Qt::NoPen);
    }

    const QColor dot = dotColor(badge.kind);
    if (dot.alpha() > 0) {
        // Lower right corner of the icon square.
        const QRectF dotRect(11, kIconSize - 7, 7, 7);
        painter.setPen(Qt::NoPen);
        QColor halo = Qt::white;
        halo.setAlphaF(0.95f);
        painter.setBrush(halo);
        painter.drawEllipse(dotRect.adjusted(-1.2, -1.2, 1.2, 1.2));
        painter.setBrush(dot);
        painter.drawEllipse(dotRect);
    }

    if (badge.kind == Badge::Kind::Account) {
        const QString text = pillText(badge.count);
        const QRectF pill(kIconSize + 2, (kIconSize - kPillHeight) / 2.0, pillWidth(text), kPillHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(toneColor(badge.tone));
        painter.drawRoundedRect(pill, 6.5, 6.5);
        painter.setPen(Qt::white);
        painter.setFont(pillFont());
        painter.drawText(pill, Qt::AlignCenter, text);
    }
    painter.end();
    // The cache keeps ownership; the returned pointer stays valid until setSourceForTesting clears
    // the cache.
    return images.emplace(key, std::move(result)).first->second.get();
}

}  // namespace tz::app::MenuBarIcon
