#pragma once

#include "popover/PopoverColors.h"

#include <QString>
#include <QVariantAnimation>
#include <QAbstractButton>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tz::popover {

class ElidedLabel;

// Small pieces shared by the tray window's sections. Colours and icons are
// named by token and applied again by recolor() when the appearance switches.

// A label that shows its text as plain text, never as rich text.
QLabel* plainLabel(const QString& text, qreal pointSize, ColorToken color, QWidget* parent,
                   QFont::Weight weight = QFont::Normal);
void setColor(QWidget* widget, ColorToken color);
// A tool tip that shows outside text literally (Qt would take text that looks
// like markup for rich text).
QString plainToolTip(const QString& text);
// Outside text on a button or a menu entry shown literally: an '&' stays an
// ampersand instead of marking a shortcut letter.
QString plainButtonText(QString text);
// A symbol of the icon table on a button, in `color`.
void setIcon(QAbstractButton* button, const QString& symbol, ColorToken color, int size = 14);
// An icon-only button, flat or bordered, with its tool tip and accessible name.
QAbstractButton* iconButton(const QString& symbol, ColorToken color, const QString& toolTip, bool flat,
                            QWidget* parent);
// Applies every colour and icon token under `root` for the appearance shown now.
void recolor(QWidget* root);

// A one-line label of plain text, drawn shortened with an ellipsis where it does not fit.
ElidedLabel* elidedLabel(qreal pointSize, ColorToken color, QWidget* parent, QFont::Weight weight = QFont::Normal);

// A filled circle of `diameter` in a token's colour.
class Dot final : public QWidget {
public:
    Dot(int diameter, ColorToken color, QWidget* parent = nullptr);
    void setColor(ColorToken color);
    ColorToken color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ColorToken color_;
};

// A flat button holding a row of widgets: its whole rectangle is the hit area;
// a focus ring when it has the keyboard, a light fill while pressed.
class AreaButton final : public QAbstractButton {
public:
    explicit AreaButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A rounded rectangle (a capsule when `radius` is negative) filled with a
// token's colour at `opacity`, behind its children.
class TintedPanel final : public QWidget {
public:
    TintedPanel(ColorToken tint, qreal opacity, qreal radius, QWidget* parent = nullptr);
    void setTint(ColorToken tint);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ColorToken tint_;
    qreal opacity_;
    qreal radius_;
};

// A small indeterminate spinner; it turns only while shown.
class BusySpinner final : public QWidget {
public:
    explicit BusySpinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QVariantAnimation turn_;
    double angle_ = 0;
};

}  // namespace tz::popover
