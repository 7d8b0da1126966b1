/*
 * Gives widgets a common themed look through a proxy style over Fusion, a background gradient and
 * several small painted widgets. Buttons carry their look as dynamic properties, which TaviStyle
 * reads through themedStyle() whenever it measures or draws them. taviAppearance() marks a root,
 * and push buttons below it that name no style become secondary. Painting code takes its colours
 * from TaviTheme each time, while palettes hold resolved colours and are rebuilt by applyPalette()
 * when the appearance changes. The style itself is installed by ensureStyle(), on which
 * setButtonStyle() and taviAppearance() both rely.
 */
#include "core/TaviComponents.h"

#include "core/TaviTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QWindow>

namespace tz {

namespace {
// These names are the only link between the setters and the drawing code; a property read under
// another name just gives an invalid value, without an error.
const char* const kAppearanceProperty = "taviAppearance";
const char* const kButtonStyleProperty = "taviButtonStyle";
const char* const kDestructiveProperty = "taviDestructive";
const char* const kTintedLabelProperty = "taviTintedLabel";

// The insets are per side, in logical pixels: sizeFromContents() adds them twice, and
// drawControl() takes the horizontal one off the label's rectangle.
struct ButtonLook {
    int insetX;
    int insetY;
    qreal radius;
};

ButtonLook lookOf(TaviButtonStyle style) {
    switch (style) {
        case TaviButtonStyle::Primary:
        // Both styles share one set of measures, so a primary button and its plainer neighbour
        // come out equally high with the same font.
        case TaviButtonStyle::PrimarySizedSecondary:
            return {14, 9, 10};
        case TaviButtonStyle::Secondary:
            break;
    }
    // Reached for Secondary and also for a number outside the enum, since the style comes from an
    // integer property.
    return {10, 6, 8};
}

// A button's own style applies anywhere; inside a themed tree a button that
// names none takes the secondary style.
std::optional<TaviButtonStyle> themedStyle(const QWidget* widget) {
    // Check boxes, radio buttons and tool buttons are not QPushButtons, so they stay with the base
    // style even inside a themed tree.
    if (!widget || !qobject_cast<const QPushButton*>(widget)) return std::nullopt;
    const QVariant value = widget->property(kButtonStyleProperty);
    if (value.isValid()) return static_cast<TaviButtonStyle>(value.toInt());
    if (hasTaviAppearance(widget)) return TaviButtonStyle::Secondary;
    return std::nullopt;
}

// The style that draws the button looks, installed on the application once.
void ensureStyle() {
    // QPointer turns null when the style is destroyed, for example because another one replaced
    // it, and the next call then installs a new one. Before the application object exists nothing
    // happens, and a later call tries again.
    static QPointer<TaviStyle> style;
    if (!style && qApp) {
        style = new TaviStyle;
        QApplication::setStyle(style);  // the application owns it from now on
    }
}

// A label of at most `maxLines` lines: a longer text is cut after the last
// line with an ellipsis, never shown as a clipped half line. Its colour is
// resolved from the theme whenever it paints.
class LineLimitedLabel final : public QLabel {
public:
    LineLimitedLabel(const QString& text, int maxLines, const DynamicColor& color, QWidget* parent)
        : QLabel(text, parent), maxLines_(maxLines), color_(color) {
        // paintEvent() draws the text literally, so markup must not be interpreted by the base
        // class's size calculation either.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Counts the same lines that paintEvent() draws, so the reserved height and the painted
        // text agree. With a limit of 2 and a line spacing of 15 this is at most 30; an empty text
        // needs 0.
        return int(lines(width).size()) * QFontMetrics(font()).lineSpacing();
    }
    QSize sizeHint() const override {
        const int width = QLabel::sizeHint().width();
        // lines() yields nothing for a width of 0, so the height is asked for at least one pixel.
        return {width, heightForWidth(std::max(width, 1))};
    }
    // A minimum width of 0 lets a layout squeeze the label, which then elides instead of widening
    // the window.
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).lineSpacing()}; }
    // The lines shown at `width`, the last one elided when the text goes on.
    QStringList lines(int width) const {
        QStringList shown;
        if (text().isEmpty() || width <= 0) return shown;
        QTextLayout layout(text(), font());
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // A line takes up its share of the text only when its width is set, so textLength()
            // below depends on this call.
            line.setLineWidth(width);
            // With a limit of 2, the first line is added as laid out and the second takes all the
            // remaining text, cut to the width. If the rest fits, elidedText() returns it without
            // an ellipsis.
            if (shown.size() + 1 == maxLines_) {
                const QString rest = text().mid(line.textStart());
                shown << QFontMetrics(font()).elidedText(rest.simplified(), Qt::ElideRight, width);
                break;
            }
            shown << text().mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return shown;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(color_.current());
        const QFontMetrics metrics(font());
        int y = contentsRect().top();
        for (const QString& line : lines(contentsRect().width())) {
            painter.drawText(QRect(contentsRect().left(), y, contentsRect().width(), metrics.lineSpacing()),
                             Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.lineSpacing();
        }
    }

private:
    int maxLines_;
    DynamicColor color_;
};

// The heading's icon: the symbol tinted with the accent colour, as large as
// the surrounding text, inset 10 on a rounded square of paper at 0.8.
class HeadingIcon final : public QWidget {
public:
    HeadingIcon(const QIcon& icon, QWidget* parent) : QWidget(parent), icon_(icon) {}
    // QFontInfo reports the pixel size really used, also for a font that was set in points.
    int side() const { return QFontInfo(font()).pixelSize(); }
    // The 20 is the inset of 10 on both sides: a 13 px font gives a 33 px square.
    QSize sizeHint() const override { return {side() + 20, side() + 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent* event) override {
        // The size hint follows the font, and the layout keeps the old one until it is told.
        if (event->type() == QEvent::FontChange) updateGeometry();
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor backdrop = TaviTheme::paper().current();
        backdrop.setAlphaF(0.8f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, backdrop);
        const qreal ratio = devicePixelRatioF();
        const QSize size(side(), side());
        // Tinted in an image of its own: SourceIn recolours whatever is already opaque, so on the
        // widget itself it would cover the backdrop as well. At ratio 2 a 13 px icon gets 26 × 26
        // pixels, while the painter still counts in logical ones.
        QImage tinted(size * ratio, QImage::Format_ARGB32_Premultiplied);
        tinted.setDevicePixelRatio(ratio);
        tinted.fill(Qt::transparent);
        {
            // The inner block ends this painter before the image is drawn onto the widget.
            QPainter tint(&tinted);
            icon_.paint(&tint, QRect(QPoint(0, 0), size));
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRect(QPoint(0, 0), size), TaviTheme::accent().current());
        }
        const QPoint origin((width() - side()) / 2, (height() - side()) / 2);
        painter.drawImage(origin, tinted);
    }

private:
    QIcon icon_;
};

// Paints the window background gradient behind a themed root's own painting.
class BackgroundPainter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            // Lives only within this branch, so it has ended when the widget's own paintEvent()
            // opens a painter on the same widget.
            QPainter painter(widget);
            TaviTheme::paintWindowBackground(painter, widget->rect(), TaviTheme::isDark());
        } else if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange) {
            // A root inside a window learns of the desktop's palette through
            // onAppearanceChange(), once Qt has handed the palette down; setting
            // a palette while Qt hands one down would be overwritten.
            auto* widget = static_cast<QWidget*>(watched);
            applyPalette(widget);
            widget->update();
        }
        // The event goes on to the widget, whose own painting then lands on top of the gradient.
        return false;
    }
    static void applyPalette(QWidget* root) {
        const bool dark = TaviTheme::isDark();
        // Starts from the root's present palette, so roles not named below keep their values.
        QPalette palette = root->palette();
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, TaviTheme::text().resolve(dark));
        palette.setColor(QPalette::Highlight, TaviTheme::accent().resolve(dark));
        palette.setColor(QPalette::Link, TaviTheme::accentText().resolve(dark));
        palette.setColor(QPalette::Base, TaviTheme::paper().resolve(dark));
        // Pickers and scroll bars are drawn on the button colour: it follows the
        // appearance with the text drawn on it.
        palette.setColor(QPalette::Button, TaviTheme::paper().resolve(dark));
        palette.setColor(QPalette::PlaceholderText, TaviTheme::muted().resolve(dark));
        // Equal colours set nothing, so the change event this sends never repeats.
        if (palette == root->palette() && palette.resolveMask() == root->palette().resolveMask()) return;
        // Also reached when the colours match but some role was only inherited: the masks differ
        // then, and setting the palette fixes the role on this root.
        root->setPalette(palette);
    }
};
}  // namespace

void setButtonStyle(QAbstractButton* button, TaviButtonStyle style) {
    ensureStyle();
    // Stored as a plain integer because themedStyle() reads it back with toInt().
    button->setProperty(kButtonStyleProperty, static_cast<int>(style));
    // A secondary button keeps the font it has, usually the one inherited from its root.
    if (style != TaviButtonStyle::Secondary) button->setFont(TaviTheme::font(13, QFont::Medium));
    // The insets depend on the style, so the layout has to ask for the size again; setting a
    // dynamic property does not trigger that.
    button->updateGeometry();
    button->update();
}

// Has a visible effect only on a secondary button without a tinted label. It changes a colour and
// no measure, so a repaint is enough.
void setDestructive(QAbstractButton* button, bool destructive) {
    button->setProperty(kDestructiveProperty, destructive);
    button->update();
}

// The label then takes the button text colour of the button's own palette, and this wins over the
// destructive colour.
void setTintedLabel(QAbstractButton* button, bool tinted) {
    button->setProperty(kTintedLabelProperty, tinted);
    button->update();
}

bool hasTaviAppearance(const QWidget* widget) {
    // parentWidget() also leads from a dialog to the window it was created for, so a dialog with a
    // themed parent counts as themed.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->property(kAppearanceProperty).toBool()) return true;
    return false;
}

void taviAppearance(QWidget* root) {
    ensureStyle();
    // One filter serves all roots, as it keeps nothing per widget. Installing it again on the same
    // root does not make it run twice.
    static BackgroundPainter* painter = new BackgroundPainter(qApp);
    root->setProperty(kAppearanceProperty, true);
    // Children without a font of their own inherit this one.
    root->setFont(TaviTheme::font(13, QFont::Normal));
    BackgroundPainter::applyPalette(root);
    root->installEventFilter(painter);
    TaviTheme::onAppearanceChange(root, [root] {
        // The palette contains colours resolved for the old appearance, so a repaint alone would
        // keep drawing text and fields in them.
        BackgroundPainter::applyPalette(root);
        root->update();
    });
    root->update();
}

// Whatever the overrides below pass on is drawn and measured by Fusion.
TaviStyle::TaviStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

namespace {
// The base style outlines controls in its window colour darkened by 40 %: a
// copy of the option whose window colour gives the theme's control border.
template <typename Option>
Option withControlOutline(const Option& option) {
    // Copied as its concrete type: a plain QStyleOption copy would lose the fields that the base
    // style reads after its cast.
    Option copy(option);
    const bool dark = TaviTheme::isDark();
    // Makes up for the darkening in advance: a brightness of 100 is raised to 140, and dividing by
    // 1.4 brings it back to 100.
    copy.palette.setColor(QPalette::Window, TaviTheme::controlBorder().resolve(dark).lighter(140));
    // The style draws a focused outline as the highlight a quarter darker, and
    // redraws one that comes out brighter than its limit at a set lightness:
    // from the plain accent that is a pale blue line (2.7:1 on white). The
    // text-safe accent stays under the limit and reads.
    copy.palette.setColor(QPalette::Highlight, TaviTheme::accentText().resolve(dark));
    return copy;
}
}  // namespace

void TaviStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    switch (element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
        // Themed push buttons paint their own shape in drawControl(), so this panel matters for
        // the buttons that the base style draws.
        case PE_PanelButtonCommand:
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                const QStyleOptionButton outlined = withControlOutline(*button);
                QProxyStyle::drawPrimitive(element, &outlined, painter, widget);
                return;
            }
            // An option of another type cannot be copied with its fields, so it is drawn unchanged
            // below.
            break;
        case PE_FrameLineEdit:
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
                const QStyleOptionFrame outlined = withControlOutline(*frame);
                QProxyStyle::drawPrimitive(element, &outlined, painter, widget);
                return;
            }
            break;
        default:
            break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TaviStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option); combo && control == CC_ComboBox) {
        // An editable box contains a line edit and keeps the base drawing, with only its outline
        // changed.
        if (!combo->editable) {
            // A picker is drawn as the theme's field: paper with the control border, so its
            // label (button text) reads on it in both appearances; the base style's own
            // shading turned grey in dark.
            const bool dark = TaviTheme::isDark();
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            // Half a pixel inwards puts the 1 px pen on pixel centres: for a width of 100 the line
            // runs at 0.5 and 99.5 and fills the first and last column sharply.
            path.addRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            QColor fill = TaviTheme::paper().resolve(dark);
            // State_On is set while the list is open, so the field stays washed for that time and
            // not only during the press.
            if (combo->state & (State_Sunken | State_On)) fill = TaviTheme::blueWash().resolve(dark);
            painter->fillPath(path, fill);
            // The 2 px accent ring needs both flags; focus without the keyboard flag keeps the
            // thin border.
            const bool focused = (combo->state & State_HasFocus) && (combo->state & State_KeyboardFocusChange);
            painter->strokePath(path, QPen(focused ? TaviTheme::accent().resolve(dark)
                                                   : TaviTheme::controlBorder().resolve(dark),
                                           focused ? 2 : 1));
            painter->restore();
            // Only the common part of the option is copied, for its state and palette; the
            // rectangle becomes the arrow field less 3 px on each side.
            QStyleOption arrow(*combo);
            arrow.rect = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget).adjusted(3, 3, -3, -3);
            arrow.palette.setColor(QPalette::ButtonText, TaviTheme::text().resolve(dark));
            proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
            // The chosen text is missing here on purpose: QComboBox draws it as a separate control
            // element after this one.
            return;
        }
        const QStyleOptionComboBox outlined = withControlOutline(*combo);
        QProxyStyle::drawComplexControl(control, &outlined, painter, widget);
        return;
    }
    if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option); spin && control == CC_SpinBox) {
        const QStyleOptionSpinBox outlined = withControlOutline(*spin);
        QProxyStyle::drawComplexControl(control, &outlined, painter, widget);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void TaviStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    const auto style = themedStyle(widget);
    // Everything but the three push button elements goes to the base style, as does each button
    // without a themed style.
    if (!style || (element != CE_PushButton && element != CE_PushButtonBevel && element != CE_PushButtonLabel)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button) return;
    const bool dark = TaviTheme::isDark();
    const bool enabled = option->state & State_Enabled;
    const bool pressed = option->state & (State_Sunken | State_On);
    const ButtonLook look = lookOf(*style);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // CE_PushButton draws shape and label, while the bevel and label elements draw one half each;
    // hence two separate conditions and not an else.
    if (element == CE_PushButton || element == CE_PushButtonBevel) {
        // A disabled button of the other two styles fades as a whole. The primary one fades only
        // its fill, through the alpha below, and keeps a fully white label.
        if (*style != TaviButtonStyle::Primary && !enabled) painter->setOpacity(kDisabledOpacity);
        QColor fill;
        if (*style == TaviButtonStyle::Primary) {
            fill = TaviTheme::accentFill().resolve(dark);
            // Disabled is tested first, so a disabled button that is also checked gets 0.35 and
            // not 0.78.
            fill.setAlphaF(!enabled ? 0.35f : pressed ? 0.78f : 1.0f);
        } else if (pressed) {
            fill = TaviTheme::blueWash().resolve(dark);
        } else {
            fill = TaviTheme::paper().resolve(dark);
            // At 0.85 a little of the window's gradient shows through a secondary button.
            fill.setAlphaF(*style == TaviButtonStyle::Secondary ? 0.85f : 1.0f);
        }
        QRectF shape = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // Together with the line above this takes 1 px off each side: a 100 × 40 button gets a 98
        // × 38 shape inside the same layout space.
        if (*style == TaviButtonStyle::PrimarySizedSecondary) shape = shape.adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(shape, look.radius, look.radius);
        painter->fillPath(path, fill);
        if (*style != TaviButtonStyle::Primary)
            painter->strokePath(path, QPen(TaviTheme::controlBorder().resolve(dark), 1));
    }
    if (element == CE_PushButton || element == CE_PushButtonLabel) {
        // Needed again for the label element, which skips the block above. setOpacity() replaces
        // the value and does not multiply it, so CE_PushButton is not faded twice.
        if (*style != TaviButtonStyle::Primary && !enabled) painter->setOpacity(kDisabledOpacity);
        // Stays white for the primary style; each other style picks its colour in the chain below.
        QColor label = Qt::white;
        if (*style == TaviButtonStyle::Secondary && widget->property(kTintedLabelProperty).toBool())
            label = widget->palette().color(QPalette::ButtonText);
        else if (*style == TaviButtonStyle::Secondary)
            label = (widget->property(kDestructiveProperty).toBool() ? TaviTheme::error() : TaviTheme::secondary())
                        .resolve(dark);
        else if (*style == TaviButtonStyle::PrimarySizedSecondary)
            label = TaviTheme::secondary().resolve(dark);
        painter->setPen(label);
        // Set before the width is measured below, as the painter's font metrics follow its current
        // font.
        painter->setFont(widget->font());
        QRect textRect = option->rect.adjusted(look.insetX, 0, -look.insetX, 0);
        if (!button->icon.isNull()) {
            const QSize iconSize = button->iconSize;
            // Icon, gap and text are centred as one group. In a 100 px wide button at 0, a 16 px
            // icon and 50 px of text make 72; the centre is 49, so the icon starts at 13 and the
            // text at 35.
            const int width = iconSize.width() + (button->text.isEmpty() ? 0 : 6) +
                              painter->fontMetrics().horizontalAdvance(button->text);
            int x = option->rect.center().x() - width / 2;
            button->icon.paint(painter, QRect(QPoint(x, option->rect.center().y() - iconSize.height() / 2), iconSize));
            textRect.setLeft(x + iconSize.width() + 6);
            painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, button->text);
        } else {
            painter->drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, button->text);
        }
    }
    painter->restore();
}

QSize TaviStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const {
    const auto style = themedStyle(widget);
    if (type != CT_PushButton || !style) return QProxyStyle::sizeFromContents(type, option, size, widget);
    // A primary label of 60 × 17 gives a button of 88 × 35, a secondary one 80 × 29.
    const ButtonLook look = lookOf(*style);
    // `size` is the label's own size: grow it by the insets.
    return {size.width() + 2 * look.insetX, size.height() + 2 * look.insetY};
}

int TaviStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // The insets from lookOf() are the whole margin of a themed button. Base style margins would
    // otherwise be counted on top wherever a size or contents rectangle is derived from these
    // metrics.
    if (themedStyle(widget) &&
        (metric == PM_ButtonMargin || metric == PM_DefaultFrameWidth || metric == PM_ButtonDefaultIndicator))
        return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

const QImage& appIcon() {
    // Loaded on first use and kept for the process. The image is null when the resource cannot be
    // read, which TaviAvatar checks before drawing.
    static const QImage icon(QStringLiteral(":/tavi-zorvik/AppIcon.png"));
    return icon;
}

TaviAvatar::TaviAvatar(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
    // size_ is set in the initialiser list, so sizeHint() can already be used here.
    setFixedSize(sizeHint());
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

QSize TaviAvatar::sizeHint() const {
    // Rounded up so that a fractional size is not cut off: 39.5 needs a 40 px widget.
    return QSize(qCeil(size_), qCeil(size_));
}

void TaviAvatar::paintEvent(QPaintEvent*) {
    const bool dark = TaviTheme::isDark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, size_, size_);
    QPainterPath clip;
    clip.addRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius(), cornerRadius());
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(square, TaviTheme::blueWash().resolve(dark));
    if (!appIcon().isNull()) {
        // The icon is drawn a fifth larger than the square: at size 40 it is 48 wide and starts at
        // -4, and the clip cuts off 4 px all round.
        const qreal grown = size_ * 1.2;
        painter.drawImage(QRectF((size_ - grown) / 2, (size_ - grown) / 2, grown, grown), appIcon());
    } else {
        QFont symbolFont = QApplication::font();
        symbolFont.setPixelSize(qRound(fallbackSymbolSize()));
        painter.setFont(symbolFont);
        painter.setPen(TaviTheme::accent().resolve(dark));
        painter.drawText(square, Qt::AlignCenter, QStringLiteral("✦"));
    }
    painter.restore();
    // Drawn after restore() has lifted the clip, which would otherwise cut away the outer half of
    // the border line.
    painter.strokePath(clip, QPen(TaviTheme::blueBorder().resolve(dark), 1));
}

TaviWindowHeading::TaviWindowHeading(const QString& title, const QString& subtitle, const QIcon& icon, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new TaviAvatar(40, this), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setFont(TaviTheme::font(19, QFont::Medium));
    // At most two lines in the secondary colour.
    subtitle_ = new LineLimitedLabel(subtitle, 2, TaviTheme::secondary(), this);
    subtitle_->setFont(TaviTheme::font(11, QFont::Normal));
    column->addWidget(title_);
    column->addWidget(subtitle_);
    // The stretch of 1 gives spare width to the text column, while the avatar and the icon keep
    // their own sizes.
    row->addLayout(column, 1);
    row->addWidget(new HeadingIcon(icon, this), 0, Qt::AlignVCenter);
    // The subtitle and the icon's backdrop resolve their colours when they paint.
    TaviTheme::onAppearanceChange(this, [this] { update(); });
}

TaviPanelDragHandle::TaviPanelDragHandle(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 18);
    setCursor(Qt::OpenHandCursor);
    setToolTip(QStringLiteral("Drag to move"));
    setAccessibleName(QStringLiteral("Drag to move writing progress"));
    setAttribute(Qt::WA_TranslucentBackground);
}

// In the fixed height of 18 the rows of dots start at 13, 8 and 3, because y counts upwards from
// the bottom edge.
void TaviPanelDragHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Disabled, QPalette::WindowText));
    // Two columns of three dots, measured from the bottom left.
    for (int x : {5, 10})
        for (int y : {3, 8, 13}) painter.drawEllipse(QRectF(x, height() - y - 2, 2, 2));
}

void TaviPanelDragHandle::mousePressEvent(QMouseEvent* event) {
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    // The native window handle is null until the window has been created, and without it there is
    // nothing to move.
    if (!handle || event->button() != Qt::LeftButton) return;
    // The window system carries out the drag from here on, so no move or release handling is
    // needed. This also works on platforms such as Wayland, where a client cannot place its own
    // window.
    handle->startSystemMove();
    event->accept();
}

TaviCard::TaviCard(bool tinted, int padding, QWidget* parent) : QFrame(parent), tinted_(tinted) {
    // The padding is set as contents margins, so a layout put into the card starts inside it.
    setContentsMargins(padding, padding, padding, padding);
    setFrameShape(QFrame::NoFrame);
}

// Replaces QFrame's painting completely; the frame shape is none, so no second border is missing.
void TaviCard::paintEvent(QPaintEvent*) {
    const bool dark = TaviTheme::isDark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    QColor fill = (tinted_ ? TaviTheme::blueWash() : TaviTheme::paper()).resolve(dark);
    // An untinted card lets some of what lies behind it show through; a tinted one uses the wash
    // colour as the theme gives it.
    if (!tinted_) fill.setAlphaF(0.78f);
    painter.fillPath(path, fill);
    painter.strokePath(path, QPen((tinted_ ? TaviTheme::blueBorder() : TaviTheme::border()).resolve(dark), 1));
}

}  // namespace tz
