/*
 * Shows a folder path on one or two lines, shortened with "~" and with the middle of the second
 * line elided if needed. setPath() sets the text, and lines() splits it for a given width. Both
 * the height calculation and the painting use lines(), so the room asked for matches what is
 * drawn.
 */
#include "popover/settings/NotesFolderLabel.h"

#include "popover/PopoverWidgets.h"

#include <QDir>
#include <QPainter>

namespace tz::popover {

NotesFolderLabel::NotesFolderLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignoring the text's width keeps a long path from widening the page; the height depends on
    // the width instead.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString NotesFolderLabel::abbreviated(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    // The slash is part of the test, so with the home /home/me, /home/me/Notes becomes ~/Notes but
    // /home/me2 stays whole.
    if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

void NotesFolderLabel::setPath(const QString& path) {
    path_ = path;
    setText(abbreviated(path));
    setToolTip(plainToolTip(path));
    // The new text may need another number of lines, so the layout has to ask for the height
    // again.
    updateGeometry();
    update();
}

QStringList NotesFolderLabel::lines(int width) const {
    const QString shown = text();
    if (shown.isEmpty() || width <= 0) return {};
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(shown) <= width) return {shown};
    // The first line takes as many characters as fit; the second the rest, its middle elided.
    int fit = 0;
    while (fit < shown.size() && metrics.horizontalAdvance(shown.left(fit + 1)) <= width) ++fit;
    // At least one character goes on the first line, even when the width is too small for it.
    fit = std::max(fit, 1);
    const QString rest = shown.mid(fit);
    return {shown.left(fit), metrics.elidedText(rest, Qt::ElideMiddle, width)};
}

int NotesFolderLabel::heightForWidth(int width) const {
    // An empty path still takes one line, so the layout does not jump when a path is set.
    return int(std::max<qsizetype>(1, lines(width).size())) * QFontMetrics(font()).lineSpacing();
}

QSize NotesFolderLabel::sizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(text()), heightForWidth(std::max(width(), 1))};
}

QSize NotesFolderLabel::minimumSizeHint() const {
    return {0, QFontMetrics(font()).lineSpacing()};
}

void NotesFolderLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    int y = 0;
    // Draws the lines itself, as QLabel would not break and elide the path this way.
    for (const QString& line : lines(width())) {
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

}  // namespace tz::popover
