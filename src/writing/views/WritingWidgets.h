#pragma once

#include "core/TaviTheme.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace tz::writing {

// The red of the desktop's error texts (not the theme's error colour).
const DynamicColor& systemRed();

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

// A push button whose title is outside text or a fixed text, shown literally.
QPushButton* textButton(const QString& title, const char* name, QWidget* parent);

}  // namespace tz::writing
