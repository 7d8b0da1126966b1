/*
 * Draws a text suggestion in a window that takes no focus or input, either inline at the caret or
 * as a small card with a key hint. show() picks the font, asks AutocompleteOverlayLayout for a
 * place, and stores the text, colour and baseline inputs that paintEvent() reads later. advance()
 * shrinks an inline suggestion as its first characters are typed, and hides the window when the
 * typing does not match. The inline form samples the screen beside the caret to choose between
 * light and dark ghost text.
 */
#include "autocomplete/views/AutocompleteOverlay.h"

#include "autocomplete/AutocompleteCharacters.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>

#include <cmath>

namespace tz {

namespace {

double luminance(const QColor& c) { return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF(); }

// The mean colour of an image reduced to at most 64 × 32 pixels.
std::optional<QColor> meanColour(const QImage& image) {
    // A failed grab arrives as a null image of width 0 and ends here, which also keeps n above
    // zero in the division below.
    if (image.width() < 1 || image.height() < 1) return std::nullopt;
    const QImage small = image.scaled(std::min(image.width(), 64), std::min(image.height(), 32), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    double r = 0, g = 0, b = 0;
    const int n = small.width() * small.height();
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            const QRgb p = small.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

}  // namespace

AutocompleteOverlay::AutocompleteOverlay()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("autocompleteGhostText"));
}

AutocompleteOverlay::~AutocompleteOverlay() = default;

// Tries the reported name, then the reported family, among the installed families. If neither is
// there, the application font's family stays but takes the reported size.
QFont AutocompleteOverlay::fontFor(const std::optional<AutocompleteFieldFont>& reported,
                                   const std::optional<QRectF>& caret) {
    QFont font = QGuiApplication::font();
    if (!reported) {
        font.setPointSizeF(AutocompleteOverlayLayout::fallbackFontSize(caret));
        return font;
    }
    const QStringList families = QFontDatabase::families();
    if (reported->name && families.contains(*reported->name, Qt::CaseInsensitive)) {
        font.setFamily(*reported->name);
    } else if (reported->family && families.contains(*reported->family, Qt::CaseInsensitive)) {
        font.setFamily(*reported->family);
    }
    font.setPointSizeF(reported->size);
    return font;
}

// Rounded up with 2 spare pixels so the last glyph is not clipped: an advance of 57.3 gives 60.
double AutocompleteOverlay::textWidth(const QString& text) const {
    return std::ceil(QFontMetricsF(shownFont_).horizontalAdvance(text)) + 2;
}

bool AutocompleteOverlay::show(const QString& text, const std::optional<QRectF>& caret,
                               const std::optional<QRectF>& field, const std::optional<AutocompleteFieldFont>& font,
                               bool caretIsCharacterBox) {
    shownFont_ = fontFor(font, caret);
    baselineInputs_.characterBox = caretIsCharacterBox;
    baselineInputs_.fontIsReported =
        font && font->name && QFontDatabase::families().contains(*font->name, Qt::CaseInsensitive);
    baselineInputs_.fontNameReported = font && (font->name || font->family);
    const double width = textWidth(text);
    const auto placement = AutocompleteOverlayLayout::layout(caret, field, width);
    if (!placement || !QGuiApplication::primaryScreen()) {
        hide();
        return false;
    }
    if (const auto* card = std::get_if<AutocompleteOverlayLayout::Card>(&*placement)) {
        shownInline_ = false;
        showsCard_ = true;
        // The space that would separate inline text from the word before it has no use in a card;
        // shownText_ keeps it.
        cardText_ = text.startsWith(QLatin1Char(' ')) ? text.mid(1) : text;
        QFont hintFont = QGuiApplication::font();
        hintFont.setPointSizeF(std::max(shownFont_.pointSizeF() - 2, 10.0));
        const QFontMetricsF textMetrics(shownFont_);
        const QFontMetricsF hintMetrics(hintFont);
        // The 24 is the 8-pixel margin paintEvent() leaves at either side plus a gap of 8 between
        // text and hint.
        const int w = int(std::ceil(textMetrics.horizontalAdvance(cardText_) +
                                    hintMetrics.horizontalAdvance(QStringLiteral("\u21E5")) + 24));
        const int h = int(std::ceil(std::max(textMetrics.height(), hintMetrics.height()) + 8));
        setGeometry(int(std::lround(card->x)), int(std::lround(card->y)), w, h);
    } else {
        const auto& at = std::get<AutocompleteOverlayLayout::Inline>(*placement);
        shownInline_ = true;
        showsCard_ = false;
        // Sampled before QWidget::show(): a first grab taken afterwards could contain the panel
        // itself.
        background_ = backgroundRightOf(*caret, field);
        setGeometry(int(std::lround(at.x)), int(std::lround(at.y)), int(width), std::max(1, int(std::lround(at.height))));
    }
    shownText_ = text;
    update();
    QWidget::show();
    raise();
    return true;
}

bool AutocompleteOverlay::advance(const QString& typed) {
    const QStringList shown = AutocompleteCharacters::split(shownText_);
    const QStringList part = AutocompleteCharacters::split(typed);
    // The last character is not consumed here: once the typing covers the whole suggestion nothing
    // is left to draw, so the window hides and the result is false.
    if (QWidget::isVisible() && shownInline_ && shownText_.startsWith(typed) && part.size() < shown.size()) {
        const QString rest = shown.mid(part.size()).join(QString());
        const QFontMetricsF metrics(shownFont_);
        const double w1 = metrics.horizontalAdvance(shownText_);
        const double w2 = metrics.horizontalAdvance(rest);
        shownText_ = rest;
        // Moving by w1 - w2 keeps the remaining glyphs where they stood: at x 200 with widths 80
        // and 50, the window goes to 230 and becomes 52 wide, so its right edge stays at 282.
        setGeometry(int(std::lround(x() + w1 - w2)), y(), int(std::ceil(w2)) + 2, height());
        update();
        return true;
    }
    hide();
    return false;
}

void AutocompleteOverlay::hide() {
    if (QWidget::isVisible()) QWidget::hide();
}

std::optional<QColor> AutocompleteOverlay::backgroundRightOf(const QRectF& caret, const std::optional<QRectF>& field) {
    // Tops are grouped in steps of 4, so 400 and 403 both give 100 and a small shift of the caret
    // reuses the sample. The caret's horizontal position is not in the key.
    const QString key = QStringLiteral("%1|%2").arg(qint64(caret.top() * 0.25))
                            .arg(field ? QStringLiteral("%1|%2").arg(qint64(field->left())).arg(qint64(field->top()))
                                       : QStringLiteral("-"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (backgroundCache_ && backgroundCache_->key == key && backgroundCache_->taken.msecsTo(now) < 3000) {
        return backgroundCache_->colour;
    }
    // Our own panel would be in the picture: while it shows, the last sample stands.
    if (QWidget::isVisible() && backgroundCache_) return backgroundCache_->colour;
    std::optional<QColor> colour;
    // A caret with right edge 300, top 100 and height 30 gives a strip at 304, 104 of 40 by 21,
    // clear of the caret itself and within its height.
    const QRect strip(int(caret.right() + 4), int(caret.top() + 0.15 * caret.height()), 40,
                      int(std::max(0.7 * caret.height(), 2.0)));
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && strip.width() >= 1 && strip.height() >= 1) {
        const QPixmap grab = screen->grabWindow(0, strip.x(), strip.y(), strip.width(), strip.height());
        colour = meanColour(grab.toImage());
    }
    // An empty result is cached too, so a failed grab is not retried for 3 seconds at the same
    // key.
    backgroundCache_ = Sample{key, colour, now};
    return colour;
}

void AutocompleteOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (showsCard_) {
        // The half-pixel inset centres the one-pixel outline on pixels, so it is neither blurred
        // nor cut at the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, 7, 7);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.96);
        painter.fillPath(path, fill);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawPath(path);
        QFont hintFont = QGuiApplication::font();
        // Must match the hint font in show(), which sized the window with it; 13 gives 11, and 11
        // gives the minimum of 10.
        hintFont.setPointSizeF(std::max(shownFont_.pointSizeF() - 2, 10.0));
        const QFontMetricsF hintMetrics(hintFont);
        const QString hint = QStringLiteral("\u21E5");
        painter.setFont(shownFont_);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        const QFontMetricsF metrics(shownFont_);
        // drawText() takes a baseline, so the ascent is added to the centred top: height 26,
        // metrics 18 and ascent 14 give 4 + 14 = 18.
        painter.drawText(QPointF(8, std::round((height() - metrics.height()) / 2) + metrics.ascent()), cardText_);
        painter.setFont(hintFont);
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(QPointF(width() - 8 - hintMetrics.horizontalAdvance(hint),
                                 std::round((height() - hintMetrics.height()) / 2) + hintMetrics.ascent()),
                         hint);
        return;
    }
    // Without a compositor a translucent window shows black: the sampled
    // background is painted under the text.
    const bool dark = background_ ? luminance(*background_) < 0.45
                                  : palette().color(QPalette::Window).lightnessF() < 0.45;
    if (background_) painter.fillRect(rect(), *background_);
    const QColor ghost = dark ? QColor(255, 255, 255, 102) : QColor(0, 0, 0, 82);
    painter.setFont(shownFont_);
    painter.setPen(ghost);
    // advance() leaves the height, the font and baselineInputs_ as show() set them, so the text
    // does not jump vertically while typing shortens it.
    const double baseline =
        AutocompleteOverlayLayout::inlineBaseline(height(), shownFont_, baselineInputs_, devicePixelRatioF());
    painter.drawText(QPointF(0, baseline), shownText_);
}

}  // namespace tz
