#pragma once

#include <QColor>
#include <QIcon>

// The small symbols of the capture overlay, drawn as vectors so that they
// stay sharp at any scale and need no icon theme.
namespace tz::CaptureIcons {

QIcon microphone(int side, const QColor& color);
// A red filled circle with a white square, at `opacity`.
QIcon stopCircle(int side, double opacity);
// Frame `step` (0…11) of a turning progress ring.
QIcon spinner(int side, int step, const QColor& color);
QIcon paperPlane(int side, const QColor& color);
QIcon textBubble(int side, const QColor& color);

}  // namespace tz::CaptureIcons
