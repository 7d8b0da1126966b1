#pragma once

#include "popover/PopoverColors.h"

#include <QIcon>
#include <QString>
#include <QStringList>

namespace tz::popover {

// The tray window's icons: each symbol name the views use maps, through one
// table, to a symbolic SVG of the desktop's Adwaita icon theme (the
// adwaita-icon-theme package), drawn in one colour of the window's palette.
namespace PopoverIcons {

// "categories/emblem-system-symbolic" and the like; empty for an unknown symbol.
QString themeFile(const QString& symbol);
// The SVG file of `symbol` on this machine; empty when the theme lacks it.
QString path(const QString& symbol);
// Every symbol of the table.
QStringList symbols();
// The icon in `token`'s colour of the appearance shown now, `size` pixels
// square; a null icon when the file is missing.
QIcon icon(const QString& symbol, ColorToken token, int size = 16);

}  // namespace PopoverIcons
}  // namespace tz::popover
