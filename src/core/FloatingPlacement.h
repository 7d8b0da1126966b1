#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

class QWidget;

namespace tz {

// The app's floating windows (notices, the cost counter, the tray window and
// its menu) all want the top-right corner of the screen. Each one is marked,
// and a window about to be shown takes the first free place from where it
// wants to be: below the marked windows already shown, then in a column
// further left once the screen's bottom is reached.

// Marks a top-level window as one that others keep clear of while it is shown.
void markFloatingWindow(QWidget* window);

// The top-left corner for `window` (marked or not) wanting the frame `wanted`
// inside the free area `area`, clear of every other marked window on screen.
QPoint freeFloatingPlace(const QWidget* window, const QRect& wanted, const QRect& area);

// The same over the given frames that are taken. A frame that cannot be
// cleared anywhere in the area keeps the place it wanted.
QPoint freeFloatingPlace(const QRect& wanted, const QRect& area, const QList<QRect>& taken);

// A floating window's frame as the settings keep it under `key` ("x y width
// height"); nothing when absent, malformed or empty.
std::optional<QRect> storedWindowFrame(const QString& key);
void storeWindowFrame(const QString& key, const QRect& frame);

}  // namespace tz
