/*
 * Turns a colour token into a concrete colour for the light or dark appearance. Some tokens are
 * forwarded to the theme, the others are literal pairs kept here, and the one-argument form asks
 * the theme which appearance is current. Nothing is cached, so a caller that stores a result must
 * resolve the token again after the appearance changes.
 */
#include "popover/PopoverColors.h"

#include "core/TaviTheme.h"

namespace tz::popover {

QColor resolve(ColorToken token, bool dark) {
    switch (token) {
    case ColorToken::Text: return TaviTheme::text().resolve(dark);
    case ColorToken::Secondary: return TaviTheme::secondary().resolve(dark);
    case ColorToken::Muted: return TaviTheme::muted().resolve(dark);
    case ColorToken::Accent: return TaviTheme::accent().resolve(dark);
    case ColorToken::Error: return TaviTheme::error().resolve(dark);
    // The light values are the system colours darkened until text in them reads
    // at 4.5:1 or more on the window's cards.
    case ColorToken::Red: return dark ? QColor(0xFF, 0x8A, 0x80) : QColor(0xC0, 0x00, 0x12);
    case ColorToken::Orange: return dark ? QColor(0xFF, 0xB3, 0x40) : QColor(0x9A, 0x45, 0x00);
    case ColorToken::Yellow: return dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xF5, 0xC2, 0x00);
    case ColorToken::Green: return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x16, 0x69, 0x2B);
    case ColorToken::OnAccent: return QColor(Qt::white);
    case ColorToken::AccentFill: return TaviTheme::accentFill().resolve(dark);
    case ColorToken::AccentText: return TaviTheme::accentText().resolve(dark);
    // Translucent, unlike the literal colours above: white at 12 % on dark, black at 8 % on light,
    // so the background shows through.
    case ColorToken::Unlit: {
        QColor c = dark ? QColor(Qt::white) : QColor(Qt::black);
        c.setAlphaF(dark ? 0.12 : 0.08);
        return c;
    }
    }
    return TaviTheme::text().resolve(dark);
}

QColor resolve(ColorToken token) {
    return resolve(token, TaviTheme::isDark());
}

}  // namespace tz::popover
