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
    case ColorToken::Red: return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
    case ColorToken::Orange: return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xF0, 0x8A, 0x00);
    case ColorToken::Yellow: return dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xF5, 0xC2, 0x00);
    case ColorToken::Green: return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x2F, 0xB8, 0x4F);
    case ColorToken::OnAccent: return QColor(Qt::white);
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
