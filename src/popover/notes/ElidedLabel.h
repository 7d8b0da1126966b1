#pragma once

#include <QLabel>

namespace tz::popover {

// One line of plain text, drawn shortened with an ellipsis where it does not
// fit, never cut inside a glyph. The label's text stays the whole text (what
// assistive tools read); `keptEnd`, the end of the text, stays whole when the
// text is shortened at its end (only what comes before it is shortened).
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text, const QString& keptEnd = QString());
    QString fullText() const { return text(); }
    // The text as drawn at the label's width.
    QString shownText() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString keptEnd_;
};

}  // namespace tz::popover
