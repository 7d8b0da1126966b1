/*
 * Draws a single line of text shortened to the label's current width. The full text stays in
 * QLabel, and the shortened form is worked out again at each paint, so a resize needs no extra
 * bookkeeping.
 */
#include "popover/notes/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace tz::popover {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // Ignoring the width hint keeps a long text from widening the layout; it is elided instead.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text, const QString& keptEnd) {
    keptEnd_ = keptEnd;
    // QLabel does not repaint for an equal text, yet the kept end may have changed, so a repaint
    // is requested here.
    if (text == this->text()) {
        update();
        return;
    }
    setText(text);
}

QString ElidedLabel::shownText() const {
    const QFontMetrics metrics(font());
    const int width = std::max(0, contentsRect().width());
    const QString whole = text();
    if (metrics.horizontalAdvance(whole) <= width) return whole;
    // A kept end that is empty or does not match the text falls back to ordinary eliding.
    const QString kept = mode_ == Qt::ElideRight && whole.endsWith(keptEnd_) ? keptEnd_ : QString();
    if (kept.isEmpty()) return metrics.elidedText(whole, mode_, width);
    // With a width of 100 and a kept end of 30, the head is elided to 70.
    QString head = metrics.elidedText(whole.left(whole.size() - kept.size()), Qt::ElideRight,
                                      std::max(0, width - metrics.horizontalAdvance(kept)));
    if (head.isEmpty()) head = QStringLiteral("\u2026");
    return head + kept;
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int kept = keptEnd_.isEmpty() ? 0 : fontMetrics().horizontalAdvance(QStringLiteral("\u2026") + keptEnd_);
    return {kept + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(text()) + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace tz::popover
