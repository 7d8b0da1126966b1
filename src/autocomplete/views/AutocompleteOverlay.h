#pragma once

#include "autocomplete/AutocompleteOverlayLayout.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

namespace tz {

// The ghost text after the caret of another application's field: a borderless
// window above the other windows that never takes the focus and lets every
// click through (its input shape is empty). Inline, the suggestion is drawn on
// the caret's line in the field's font, on the background sampled right of the
// caret, in a grey that suits it; where it does not fit, a small card below the
// caret line holds it with a "⇥" hint. An X11 window cannot be left out of
// screen sharing or screenshots: the ghost text shows in them.
class AutocompleteOverlay final : public QWidget, public AutocompleteOverlayPanel {
    Q_OBJECT
public:
    AutocompleteOverlay();
    ~AutocompleteOverlay() override;

    bool show(const QString& text, const std::optional<QRectF>& caret, const std::optional<QRectF>& field,
              const std::optional<AutocompleteFieldFont>& font, bool caretIsCharacterBox) override;
    bool advance(const QString& typed) override;
    void hide() override;
    bool isVisible() const override { return QWidget::isVisible(); }
    bool shownInline() const override { return shownInline_; }
    void setDebugAppName(const QString& name) override { debugAppName_ = name; }

    const QString& shownText() const { return shownText_; }
    const QFont& shownFont() const { return shownFont_; }

    // The font the ghost text takes for a field's reported font and caret.
    static QFont fontFor(const std::optional<AutocompleteFieldFont>& font, const std::optional<QRectF>& caret);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The colour of the screen right of the caret (cached for 3 s per caret band and field).
    std::optional<QColor> backgroundRightOf(const QRectF& caret, const std::optional<QRectF>& field);
    double textWidth(const QString& text) const;

    QString shownText_;
    QFont shownFont_;
    bool shownInline_ = false;
    bool showsCard_ = false;
    AutocompleteOverlayLayout::BaselineInputs baselineInputs_;
    QString debugAppName_ = QStringLiteral("app");
    QString cardText_;
    std::optional<QColor> background_;
    struct Sample {
        QString key;
        std::optional<QColor> colour;
        QDateTime taken;
    };
    std::optional<Sample> backgroundCache_;
};

}  // namespace tz
