#pragma once

#include "core/TaviTheme.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace tz::writing {

// The red of the desktop's error texts (not the theme's error colour).
const DynamicColor& systemRed();

// The accent for small text on the light cards: the theme's accent reads at
// less than 4.5:1 there, so the light value is the darker accent fill; the
// dark value is the accent itself.
const DynamicColor& accentText();

// A label that shows outside text literally, in a theme colour resolved at
// every paint, so it follows a switch between light and dark.
class ThemedLabel final : public QLabel {
public:
    ThemedLabel(const QString& text, qreal size, const DynamicColor& color, QWidget* parent,
                QFont::Weight weight = QFont::Normal);
    void setColor(const DynamicColor& color);
    // At most `lines` lines at the label's width, the last one cut with an
    // ellipsis when the text goes on (0: no limit). The full text stays the tool tip's business.
    void setMaxLines(int lines);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // Selectable with the mouse and the keyboard, for copying.
    void makeSelectable();
    // With a line limit the label's height is set by its lines: layouts need
    // not lay its text out again for every width they try.
    bool hasHeightForWidth() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    const DynamicColor* color_;
    QString full_;
    int maxLines_ = 0;
};

// `text` in at most `lines` lines of `width` px in `font`, the last line cut with an ellipsis.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines);

// The small line symbols of the writing windows ("square.and.pencil",
// "clock.arrow.circlepath", "text.cursor", "cloud", "photo", "folder", "mic",
// "stop.circle.fill", "xmark", "checkmark.circle.fill",
// "exclamationmark.circle.fill", "exclamationmark.circle", "doc.on.doc").
QPixmap writingSymbolPixmap(const QString& name, const QColor& color, int size);
QIcon writingSymbol(const QString& name, const QColor& color, int size);

// Sets a symbol on a button in a theme colour, and again at every appearance switch.
void setThemedIcon(QAbstractButton* button, const QString& name, const DynamicColor& color, int size);
// A label holding only a symbol, redrawn at every appearance switch.
QLabel* symbolLabel(const QString& name, const DynamicColor& color, int size, QWidget* parent);

// A vertical scroll area as high as its content (a wrapping text) at the area's width,
// up to `maxHeight`: a longer text scrolls, so all of it stays reachable and
// the rest of the window keeps its place. It yields down to `minHeight` when
// the window is short. Its height follows its width, so a window can be sized
// to its content before it is shown.
class FittedScrollArea final : public QScrollArea {
public:
    FittedScrollArea(QWidget* content, int minHeight, int maxHeight, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight(int areaWidth) const;
    static constexpr int kWideWidth = 1 << 16;
    int minHeight_;
    int maxHeight_;
    bool placed_ = false;
};

// A push button whose title is outside text or a fixed text, shown literally.
QPushButton* textButton(const QString& title, const char* name, QWidget* parent);

}  // namespace tz::writing
