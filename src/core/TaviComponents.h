#pragma once

#include <QFrame>
#include <QProxyStyle>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tz {

// The three button looks. Secondary is the default of every button inside a
// tree that has the Tavi appearance.
enum class TaviButtonStyle { Primary, Secondary, PrimarySizedSecondary };

void setButtonStyle(QAbstractButton* button, TaviButtonStyle style);
// A destructive button's label takes the error colour (secondary style).
void setDestructive(QAbstractButton* button, bool destructive);
// A secondary button whose label takes its palette's button-text colour (a tint set on it).
void setTintedLabel(QAbstractButton* button, bool tinted);

// Applied once at the root of a themed window: 13 pt regular text in the
// theme's text colour, the accent as tint, the window background gradient
// behind the content and the secondary look for every button that sets none.
// A font, colour or style set nearer to a widget wins.
void taviAppearance(QWidget* root);
bool hasTaviAppearance(const QWidget* widget);

// Draws the buttons of themed trees; installed on the application by taviAppearance().
// How opaque a switched-off button is drawn.
inline constexpr qreal kDisabledOpacity = 0.45;

class TaviStyle final : public QProxyStyle {
public:
    TaviStyle();
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    // Check boxes, radio buttons, fields, combo and spin boxes and plain buttons are outlined in the theme's control border.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

// The assistant's picture: the app icon on the blue wash, in a rounded square.
class TaviAvatar final : public QWidget {
public:
    explicit TaviAvatar(qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    qreal cornerRadius() const { return size_ * 0.28; }
    qreal fallbackSymbolSize() const { return size_ * 0.48; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal size_;
};

// The application icon used by the avatar and the tray; null when missing.
const QImage& appIcon();

// A window heading: the avatar, a title and a subtitle (at most two lines), and an icon on the right.
class TaviWindowHeading final : public QWidget {
public:
    TaviWindowHeading(const QString& title, const QString& subtitle, const QIcon& icon, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
};

// Six dots that move their borderless window when dragged.
class TaviPanelDragHandle final : public QWidget {
public:
    explicit TaviPanelDragHandle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// A section frame: the content inset by `padding`, on a rounded rectangle of
// radius 14 (tinted: blue wash with a blue outline; else paper at 0.78 with the border colour).
class TaviCard final : public QFrame {
public:
    TaviCard(bool tinted, int padding, QWidget* parent = nullptr);
    bool tinted() const { return tinted_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool tinted_;
};

}  // namespace tz
