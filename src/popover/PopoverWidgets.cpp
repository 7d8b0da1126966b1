/*
 * Makes and paints the small widgets that the popover's sections share. Colours travel as tokens:
 * the helper functions store the token on the widget as a dynamic property and apply it at once,
 * and recolor() later reads the properties again to resolve them anew. The painted classes hold
 * their token in a member or name it in paintEvent(), so for them a repaint is enough.
 */
#include "popover/PopoverWidgets.h"

#include "core/TaviTheme.h"
#include "popover/PopoverIcons.h"
#include "popover/notes/ElidedLabel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>

namespace tz::popover {

namespace {
constexpr const char* kColorProperty = "tzColorToken";
constexpr const char* kIconProperty = "tzIconSymbol";
constexpr const char* kIconColorProperty = "tzIconToken";
constexpr const char* kIconSizeProperty = "tzIconSize";

// A widget without a stored token keeps its palette, which lets recolor() call this on every
// widget it finds. Three roles are set because labels, buttons and text fields take their text
// colour from different ones.
void applyColor(QWidget* widget) {
    const QVariant token = widget->property(kColorProperty);
    if (!token.isValid()) return;
    const QColor color = resolve(static_cast<ColorToken>(token.toInt()));
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void applyIcon(QAbstractButton* button) {
    const QVariant symbol = button->property(kIconProperty);
    // The symbol's presence stands for all three icon properties, since setIcon() writes them
    // together before it calls this.
    if (!symbol.isValid()) return;
    const int size = button->property(kIconSizeProperty).toInt();
    button->setIcon(PopoverIcons::icon(symbol.toString(),
                                       static_cast<ColorToken>(button->property(kIconColorProperty).toInt()), size));
    button->setIconSize(QSize(size, size));
}
}  // namespace

QLabel* plainLabel(const QString& text, qreal pointSize, ColorToken color, QWidget* parent, QFont::Weight weight) {
    auto* label = new QLabel(parent);
    // QLabel's default format guesses, so a text such as "<b>Ann</b>" would be drawn as bold
    // markup without this.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(TaviTheme::font(pointSize, weight));
    setColor(label, color);
    return label;
}

ElidedLabel* elidedLabel(qreal pointSize, ColorToken color, QWidget* parent, QFont::Weight weight) {
    auto* label = new ElidedLabel(Qt::ElideRight, parent);
    label->setFont(TaviTheme::font(pointSize, weight));
    setColor(label, color);
    return label;
}

QString plainToolTip(const QString& text) {
    // Text that Qt would show plainly anyway passes unchanged. Otherwise "<b>Ann</b>" becomes
    // "&lt;b&gt;Ann&lt;/b&gt;" inside the paragraph and reads as typed, and pre-wrap keeps its
    // spaces and line breaks.
    if (text.isEmpty() || !Qt::mightBeRichText(text)) return text;
    // Rich text on purpose, with every character of the outside text escaped.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString plainButtonText(QString text) {
    // "R&D" becomes "R&&D", which Qt draws as "R&D". The parameter is a copy, so the caller's
    // string is unchanged.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void setColor(QWidget* widget, ColorToken color) {
    widget->setProperty(kColorProperty, static_cast<int>(color));
    applyColor(widget);
}

void setIcon(QAbstractButton* button, const QString& symbol, ColorToken color, int size) {
    button->setProperty(kIconProperty, symbol);
    button->setProperty(kIconColorProperty, static_cast<int>(color));
    button->setProperty(kIconSizeProperty, size);
    applyIcon(button);
}

QAbstractButton* iconButton(const QString& symbol, ColorToken color, const QString& toolTip, bool flat,
                            QWidget* parent) {
    QAbstractButton* button = nullptr;
    if (flat) {
        auto* tool = new QToolButton(parent);
        tool->setAutoRaise(true);
        tool->setCursor(Qt::PointingHandCursor);
        button = tool;
    } else {
        button = new QPushButton(parent);
    }
    setIcon(button, symbol, color);
    button->setToolTip(toolTip);
    // The button has no text of its own, so a screen reader needs this name.
    button->setAccessibleName(toolTip);
    return button;
}

void recolor(QWidget* root) {
    // findChildren() returns descendants and not the root itself, so the root's colour is applied
    // separately.
    applyColor(root);
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        applyColor(widget);
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) applyIcon(button);
        // Repaints widgets that hold no property but resolve a token while painting, such as Dot
        // and TintedPanel.
        widget->update();
    }
}

Dot::Dot(int diameter, ColorToken color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(diameter, diameter);
}

void Dot::setColor(ColorToken color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolve(color_));
    painter.drawEllipse(QRectF(rect()));
}

AreaButton::AreaButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // The Tab key gives focus and a click does not, so the focus ring stays away from mouse use.
    setFocusPolicy(Qt::TabFocus);
}

QSize AreaButton::sizeHint() const {
    return layout() ? layout()->sizeHint() : QSize();
}

QSize AreaButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QSize();
}

void AreaButton::paintEvent(QPaintEvent*) {
    // The pressed fill wins over the focus ring when both apply; with neither, nothing is drawn.
    if (!hasFocus() && !isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor c = resolve(ColorToken::Accent);
    if (isDown()) {
        c.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(c);
    } else {
        painter.setPen(QPen(c, 1.5));
        painter.setBrush(Qt::NoBrush);
    }
    // The inset of 1 px leaves room for the ring: its 1.5 px line reaches 0.75 px outward from the
    // path and so is not cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

TintedPanel::TintedPanel(ColorToken tint, qreal opacity, qreal radius, QWidget* parent)
    : QWidget(parent), tint_(tint), opacity_(opacity), radius_(radius) {}

void TintedPanel::setTint(ColorToken tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void TintedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = resolve(tint_);
    fill.setAlphaF(float(opacity_));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QRectF r = QRectF(rect());
    // Worked out at each paint so that a capsule follows its height: 20 px high gives a radius of
    // 10.
    const qreal radius = radius_ < 0 ? r.height() / 2 : radius_;
    painter.drawRoundedRect(r, radius, radius);
}

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    turn_.setStartValue(0.0);
    turn_.setEndValue(360.0);
    turn_.setDuration(900);
    // -1 repeats the turn without end; hideEvent() is what stops it.
    turn_.setLoopCount(-1);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
}

void BusySpinner::showEvent(QShowEvent*) {
    turn_.start();
}

void BusySpinner::hideEvent(QHideEvent*) {
    turn_.stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One eighth of the width, but at least 1.5 px: size 16 gives 2, size 8 gives 1.5 instead of
    // 1. The same value insets the arc so that its stroke stays inside.
    const qreal w = std::max(1.5, width() / 8.0);
    QPen pen(resolve(ColorToken::Secondary), w, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    // drawArc() counts sixteenths of a degree, counter-clockwise, so the minus sign turns the
    // three-quarter arc clockwise.
    painter.drawArc(r, int(-angle_ * 16), 270 * 16);
}

}  // namespace tz::popover
