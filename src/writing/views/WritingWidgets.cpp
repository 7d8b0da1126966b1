/*
 * Supplies the small themed parts of the writing windows: labels, line symbols, icon buttons and a
 * scroll area that fits its content. Theme colours are kept by address, so that a paint or an
 * appearance switch can resolve them anew; a colour therefore has to outlive the widget that uses
 * it. Labels with a line limit break and cut their text themselves and set their own height from
 * the result. The scroll area instead reports a height for a width and asks its layout again when
 * content or width changes.
 */
#include "writing/views/WritingWidgets.h"

#include "core/SymbolPixmap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tz::writing {

// The static is built at the first call and then stays at one address until the program ends, as
// widgets that keep a pointer to it need.
const DynamicColor& systemRed() {
    static const DynamicColor red = TaviTheme::color(0xD70015, 0xFF6961);
    return red;
}

const DynamicColor& accentText() {
    static const DynamicColor accent{TaviTheme::accentFill().light, TaviTheme::accent().dark};
    return accent;
}

ThemedLabel::ThemedLabel(const QString& text, qreal size, const DynamicColor& color, QWidget* parent,
                         QFont::Weight weight)
    : QLabel(parent), color_(&color) {
    setTextFormat(Qt::PlainText);
    setFont(TaviTheme::font(size, weight));
    setFullText(text);
}

void ThemedLabel::setColor(const DynamicColor& color) {
    color_ = &color;
    update();
}

// One line needs no wrapping; any other value, 0 included, turns it on. With a limit the width
// hint is ignored, so a long text does not widen the window, and elide() then lowers the height
// set here if fewer lines are shown.
void ThemedLabel::setMaxLines(int lines) {
    maxLines_ = lines;
    setWordWrap(lines != 1);
    if (lines > 0) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setSizePolicy(policy);
        setFixedHeight(fontMetrics().lineSpacing() * lines);
    }
    elide();
}

void ThemedLabel::setFullText(const QString& text) {
    full_ = text;
    elide();
}

void ThemedLabel::elide() {
    if (maxLines_ <= 0) {
        setText(full_);
        return;
    }
    const QString shown = elidedToLines(full_, font(), std::max(1, width()), maxLines_);
    if (text() != shown) setText(shown);
    // Only as high as the lines it shows.
    const int lines = std::max<int>(1, shown.isEmpty() ? 1 : int(shown.count(QLatin1Char('\n'))) + 1);
    // With a limit of 3, a text that breaks once holds one newline and gets two line spacings. An
    // empty text still takes one.
    setFixedHeight(fontMetrics().lineSpacing() * lines);
}

bool ThemedLabel::hasHeightForWidth() const {
    return maxLines_ > 0 ? false : QLabel::hasHeightForWidth();
}

void ThemedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (maxLines_ > 0) elide();
}

QString elidedToLines(const QString& text, const QFont& font, int width, int lines) {
    QString flat = text;
    // One character replaces one, so the layout's positions stay valid in `flat`. Newlines in the
    // result then come only from the join below, which lets elide() count lines by them.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList shown;
    const QFontMetrics metrics(font);
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // This call lays the line out, so it has to come before its start and length are read.
        line.setLineWidth(width);
        const QString part = flat.mid(line.textStart(), line.textLength());
        const bool last = i == lines - 1;
        // The last allowed line is cut from all the remaining text, not from its own part, so that
        // the ellipsis appears. With two lines and text enough for three, the first is a trimmed
        // part and the second runs on from there until the width is used up.
        if (last && line.textStart() + line.textLength() < flat.size())
            shown << metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
        else
            shown << part.trimmed();
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

void ThemedLabel::makeSelectable() {
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
}

void ThemedLabel::paintEvent(QPaintEvent* event) {
    const QColor wanted = color_->current();
    // setPalette() schedules another paint, so without this test the label would keep repainting
    // itself.
    if (palette().color(QPalette::WindowText) != wanted) {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, wanted);
        p.setColor(QPalette::Text, wanted);
        p.setColor(QPalette::ButtonText, wanted);  // inside a button
        setPalette(p);
    }
    QLabel::paintEvent(event);
}

namespace {

// Coordinates are fractions of the size, so 0.5 at size 20 lands on 10. The pen is size / 11 wide
// but at least 1.3: size 22 gives 2.0, size 11 gives 1.3 instead of 1.0. A name that matches no
// branch draws nothing.
void paintSymbol(QPainter& p, const QString& name, const QColor& color, int size) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(color, std::max(1.3, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
    auto box = [&](qreal x0, qreal y0, qreal x1, qreal y1) { return QRectF(at(x0, y0), at(x1, y1)); };
    // Fills a disc in the given colour, then leaves a white pen and no brush for the mark. That
    // pen is a little heavier than the outline pen, 2.0 at size 18.
    auto discWithMark = [&](const std::function<void()>& mark) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box(0.06, 0.06, 0.94, 0.94));
        QPen white(Qt::white, std::max(1.4, s / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(white);
        p.setBrush(Qt::NoBrush);
        mark();
    };
    if (name == QLatin1String("square.and.pencil")) {
        QPainterPath frame;
        frame.moveTo(at(0.55, 0.15));
        frame.lineTo(at(0.15, 0.15));
        frame.lineTo(at(0.15, 0.85));
        frame.lineTo(at(0.85, 0.85));
        frame.lineTo(at(0.85, 0.45));
        p.drawPath(frame);
        p.drawLine(at(0.42, 0.58), at(0.86, 0.14));
    } else if (name == QLatin1String("clock.arrow.circlepath")) {
        // drawArc() counts in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at 200 and sweeping 300 degrees ends at 140, which leaves a gap of 60 degrees
        // on the left for the arrowhead drawn last.
        p.drawArc(box(0.14, 0.14, 0.88, 0.88), 200 * 16, 300 * 16);
        p.drawLine(at(0.51, 0.32), at(0.51, 0.52));
        p.drawLine(at(0.51, 0.52), at(0.65, 0.60));
        p.drawLine(at(0.10, 0.40), at(0.16, 0.58));
        p.drawLine(at(0.16, 0.58), at(0.30, 0.46));
    } else if (name == QLatin1String("text.cursor")) {
        p.drawLine(at(0.5, 0.12), at(0.5, 0.88));
        p.drawLine(at(0.34, 0.12), at(0.66, 0.12));
        p.drawLine(at(0.34, 0.88), at(0.66, 0.88));
    } else if (name == QLatin1String("cloud")) {
        QPainterPath cloud;
        cloud.moveTo(at(0.26, 0.76));
        // arcTo() takes plain degrees, unlike drawArc(), and negative sweeps run clockwise. The
        // three arcs form the left, top and right lobes, each joined to the one before by a line,
        // and closing the path draws the flat base.
        cloud.arcTo(box(0.06, 0.44, 0.38, 0.76), 270, -180);
        cloud.arcTo(box(0.24, 0.22, 0.66, 0.64), 160, -150);
        cloud.arcTo(box(0.60, 0.40, 0.94, 0.76), 90, -180);
        cloud.closeSubpath();
        p.drawPath(cloud);
    } else if (name == QLatin1String("photo")) {
        p.drawRoundedRect(box(0.1, 0.2, 0.9, 0.8), s * 0.08, s * 0.08);
        p.drawPolyline(QPolygonF({at(0.16, 0.74), at(0.4, 0.48), at(0.58, 0.66), at(0.7, 0.56), at(0.86, 0.72)}));
        p.drawEllipse(box(0.62, 0.3, 0.74, 0.42));
    } else if (name == QLatin1String("folder")) {
        QPainterPath folder;
        folder.moveTo(at(0.1, 0.8));
        folder.lineTo(at(0.1, 0.22));
        folder.lineTo(at(0.38, 0.22));
        folder.lineTo(at(0.46, 0.32));
        folder.lineTo(at(0.9, 0.32));
        folder.lineTo(at(0.9, 0.8));
        folder.closeSubpath();
        p.drawPath(folder);
    } else if (name == QLatin1String("mic")) {
        p.drawRoundedRect(box(0.38, 0.1, 0.62, 0.6), s * 0.12, s * 0.12);
        p.drawArc(box(0.24, 0.3, 0.76, 0.74), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.74), at(0.5, 0.9));
    } else if (name == QLatin1String("stop.circle.fill")) {
        discWithMark([&] {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(box(0.35, 0.35, 0.65, 0.65), s * 0.04, s * 0.04);
        });
    } else if (name == QLatin1String("xmark")) {
        p.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        p.drawLine(at(0.75, 0.25), at(0.25, 0.75));
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        discWithMark([&] { p.drawPolyline(QPolygonF({at(0.3, 0.52), at(0.45, 0.66), at(0.71, 0.36)})); });
    } else if (name == QLatin1String("exclamationmark.circle.fill")) {
        discWithMark([&] {
            p.drawLine(at(0.5, 0.27), at(0.5, 0.56));
            p.drawPoint(at(0.5, 0.72));
        });
    } else if (name == QLatin1String("exclamationmark.circle")) {
        p.drawEllipse(box(0.1, 0.1, 0.9, 0.9));
        p.drawLine(at(0.5, 0.28), at(0.5, 0.56));
        p.drawPoint(at(0.5, 0.72));
    } else if (name == QLatin1String("doc.on.doc")) {
        p.drawRoundedRect(box(0.3, 0.1, 0.86, 0.7), s * 0.08, s * 0.08);
        p.drawPolyline(QPolygonF({at(0.2, 0.3), at(0.14, 0.3), at(0.14, 0.9), at(0.66, 0.9), at(0.66, 0.8)}));
    }
}

}  // namespace

QPixmap writingSymbolPixmap(const QString& name, const QColor& color, int size) {
    return symbolPixmap(size, 0, [&](QPainter& p) { paintSymbol(p, name, color, size); });
}

QIcon writingSymbol(const QString& name, const QColor& color, int size) {
    return QIcon(writingSymbolPixmap(name, color, size));
}

// Name, colour address and size are kept as properties of the button, and `apply` reads them from
// there instead of capturing them. A button switched from "mic" to "stop.circle.fill" thus keeps
// its one watcher, which draws the newer symbol.
void setThemedIcon(QAbstractButton* button, const QString& name, const DynamicColor& color, int size) {
    auto apply = [button] {
        const auto* c = reinterpret_cast<const DynamicColor*>(button->property("writingSymbolColor").value<quintptr>());
        const int size = button->property("writingSymbolSize").toInt();
        button->setIcon(writingSymbol(button->property("writingSymbol").toString(), c->current(), size));
        button->setIconSize(QSize(size, size));
    };
    button->setProperty("writingSymbol", name);
    button->setProperty("writingSymbolColor", QVariant::fromValue(reinterpret_cast<quintptr>(&color)));
    button->setProperty("writingSymbolSize", size);
    apply();
    // One watcher per button: later calls only change what it draws.
    if (button->property("writingSymbolWatched").toBool()) return;
    button->setProperty("writingSymbolWatched", true);
    TaviTheme::onAppearanceChange(button, apply);
}

QLabel* symbolLabel(const QString& name, const DynamicColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(writingSymbolPixmap(name, color.current(), size));
    const DynamicColor* c = &color;
    TaviTheme::onAppearanceChange(label, [label, name, c, size] {
        label->setPixmap(writingSymbolPixmap(name, c->current(), size));
    });
    return label;
}

FittedScrollArea::FittedScrollArea(QWidget* content, int minHeight, int maxHeight, QWidget* parent)
    : QScrollArea(parent), minHeight_(minHeight), maxHeight_(maxHeight) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Maximum lets the area shrink below its size hint but not grow past it, so spare height is
    // left to other widgets.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    viewport()->setAutoFillBackground(false);
    // The content sits in a holder whose layout asks for a new height whenever the text changes.
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    setWidget(holder);
    // The card shows through (setWidget() makes the content fill its background).
    holder->setAutoFillBackground(false);
    holder->installEventFilter(this);
}

int FittedScrollArea::contentHeight(int areaWidth) const {
    const QWidget* content = widget();
    if (!content) return 0;
    // The text wraps at the viewport's width, less the scroll bar it may need.
    const int w = std::max(1, areaWidth - verticalScrollBar()->sizeHint().width());
    const int h = content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
    return std::max(0, h);
}

QSize FittedScrollArea::sizeHint() const {
    return {QScrollArea::sizeHint().width(), std::min(contentHeight(width()), maxHeight_)};
}

// With a minimum of 60, content 20 high asks for 20 and content 500 high asks for 60, so a short
// text gets no empty space.
QSize FittedScrollArea::minimumSizeHint() const {
    // Until a layout has placed the area its width is no measure: the content's
    // height at any width is at least its height on one wide line.
    return {0, std::min(contentHeight(placed_ ? width() : kWideWidth), minHeight_)};
}

int FittedScrollArea::heightForWidth(int width) const {
    return std::min(contentHeight(width), maxHeight_);
}

bool FittedScrollArea::eventFilter(QObject* watched, QEvent* event) {
    // A new text asks the window's layout for another height.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    // The base class filters the same widget to keep its scroll bars in step with the content's
    // size, so the event has to be passed on.
    return QScrollArea::eventFilter(watched, event);
}

void FittedScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placed_ = true;
    // Only a new width can change the wrapped height. Asking again after a mere height change
    // would answer the layout's own result with another request.
    if (event->oldSize().width() != event->size().width()) updateGeometry();
}

QPushButton* textButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    QString literal = title;
    // A single & in a button title marks a shortcut letter and is not drawn, so "R&D" is set as
    // "R&&D" and appears as "R&D".
    button->setText(literal.replace(QLatin1Char('&'), QStringLiteral("&&")));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace tz::writing
