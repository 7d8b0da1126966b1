#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>

#include <functional>
#include <optional>

class QObject;
class QPainter;
class QWidget;

namespace tz {

// A colour with a value for the light and one for the dark appearance, picked
// whenever it is drawn.
struct DynamicColor {
    QColor light;
    QColor dark;
    QColor resolve(bool darkAppearance) const { return darkAppearance ? dark : light; }
    // The value for the desktop's appearance now.
    QColor current() const;
};

// The look of the whole app: the palette, the window background, the window
// colour and the type faces. Nothing here forces an appearance: colours are
// resolved against the desktop's light or dark appearance when drawn.
namespace TaviTheme {

DynamicColor color(quint32 light, quint32 dark);

const DynamicColor& accent();
// The accent for text and text-like marks: the accent where it reads at 4.5:1
// on the window's backgrounds (dark), a deeper blue where it does not (light).
const DynamicColor& accentText();
// The fill under white text (primary buttons, count badges): the accent dark
// enough for white text at 4.5:1 or more in both appearances.
const DynamicColor& accentFill();
const DynamicColor& text();
const DynamicColor& secondary();
const DynamicColor& muted();
const DynamicColor& canvas();
const DynamicColor& paper();
const DynamicColor& blueWash();
const DynamicColor& border();
// The outline of a control (a check box, a field, a button): 3:1 or more on the window's backgrounds.
const DynamicColor& controlBorder();
const DynamicColor& blueBorder();
const DynamicColor& success();
const DynamicColor& warning();
const DynamicColor& error();
// The background colour of themed windows.
const DynamicColor& windowColor();

// Whether the desktop shows the dark appearance now. Without an explicit
// scheme from the desktop, a dark window colour in its palette means dark.
bool isDark();
// Test hook: force an appearance (nullopt follows the desktop again).
void setDarkOverrideForTesting(std::optional<bool> dark);

// The window background: a gradient from blueWash (top left) to canvas (bottom right).
void paintWindowBackground(QPainter& painter, const QRectF& rect, bool darkAppearance);

// Every size of the theme (fonts, insets, radii) is in device-independent pixels.

// Roboto Regular, Medium or Bold at exactly `size` pixels (bold and semibold
// take Bold, medium takes Medium, every other weight Regular); the system font
// of that size and weight when the faces are missing.
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
// Roboto Regular for plain text editors.
QFont nativeFont(qreal size);
// The folder the Roboto faces are loaded from.
QString fontsFolder();

// Gives a top-level window the window colour, kept in step with the appearance.
void style(QWidget* window);

// Runs `action` in `context`'s thread each time the desktop's palette or theme
// changes (a switch between light and dark), until `context` is destroyed.
void onAppearanceChange(QObject* context, std::function<void()> action);

}  // namespace TaviTheme
}  // namespace tz
