#pragma once

// Contrast of everything a picture of a window shows: every text (labels,
// buttons, check boxes, fields) and every control's outline, measured on the
// picture's pixels.

#include "core/TaviComponents.h"
#include "support/Contrast.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace tz::test {

struct ContrastFinding {
    QString what;   // the widget's class and text
    double ratio;
    QRect where;    // in the picture
};

namespace contrast_detail {

// The part of `widget` that the picture of `root` shows, in the picture's pixels; empty when none.
inline QRect shownRect(const QImage& shot, QWidget* root, QWidget* widget, const QRect& local) {
    if (!widget->isVisibleTo(root)) return {};
    QRect r = local.intersected(widget->visibleRegion().boundingRect());
    if (r.isEmpty()) return {};
    const qreal ratio = shot.devicePixelRatio();
    const QRect mapped(widget->mapTo(root, r.topLeft()) * ratio, r.size() * ratio);
    return mapped.intersected(shot.rect());
}

inline QString describe(QWidget* widget, const QString& text) {
    return QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" \"") + text.left(60) +
           QStringLiteral("\"");
}

// The text a widget shows, empty when it shows none of its own.
inline QString shownText(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->pixmap().isNull() ? label->text() : QString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) return edit->toPlainText();
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) return edit->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    return {};
}

// Where `widget` draws its own text, in its own coordinates: inside a control's
// frame and beside its indicator or arrow, so that neither is taken for the text.
inline QRect textArea(QWidget* widget) {
    QStyle* style = widget->style();
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        return style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && edit->hasFrame()) return widget->rect().adjusted(2, 2, -2, -2);
    if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->isFlat())
        return widget->rect().adjusted(2, 2, -2, -2);
    return widget->contentsRect();
}

// The indicator of a check box or radio button, in its own coordinates; empty for other widgets.
inline QRect indicatorArea(QWidget* widget) {
    QStyleOptionButton option;
    option.initFrom(widget);
    if (qobject_cast<QCheckBox*>(widget))
        return widget->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, widget);
    if (qobject_cast<QRadioButton*>(widget))
        return widget->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, widget);
    return {};
}

// A text's contrast when all of `local` (in `widget`'s coordinates) shows on the picture; nullopt when
// it does not: what shows of a text partly scrolled out of view may be a sliver.
inline std::optional<std::pair<double, QRect>> textContrast(const QImage& shot, QWidget* root, QWidget* widget,
                                                              const QRect& local) {
    const QRect r = shownRect(shot, root, widget, local);
    if (r.width() < 2 || r.height() < qRound(local.height() * shot.devicePixelRatio())) return std::nullopt;
    return std::pair{measuredContrast(shot, r), r};
}

// The outline's contrast: the pixels of the rectangle's outer two-pixel edge
// against the most common colour just outside it.
inline double outlineContrast(const QImage& shot, const QRect& r) {
    QHash<QRgb, int> outside;
    for (int y = r.top() - 3; y <= r.bottom() + 3; ++y)
        for (int x = r.left() - 3; x <= r.right() + 3; ++x) {
            if (r.adjusted(-1, -1, 1, 1).contains(x, y) || !shot.rect().contains(x, y)) continue;
            ++outside[shot.pixel(x, y)];
        }
    if (outside.isEmpty()) return 21;
    const QRgb page = std::max_element(outside.cbegin(), outside.cend()).key();
    double best = 1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            if (r.adjusted(2, 2, -2, -2).contains(x, y) || !shot.rect().contains(x, y)) continue;
            best = std::max(best, contrastRatio(QColor(page), QColor(shot.pixel(x, y))));
        }
    return best;
}

}  // namespace contrast_detail

// Every enabled text under `root` that reads below `minimum` on `shot` (a grab of `root`): the
// texts of labels, buttons, check boxes, fields, pickers and each tab of a tab bar.
// Only what shows: a text scrolled out of view is not measured.
inline QList<ContrastFinding> lowContrastTexts(const QImage& shot, QWidget* root, double minimum = 4.5) {
    using namespace contrast_detail;
    QList<ContrastFinding> found;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    const auto measure = [&](QWidget* widget, const QString& text, const QRect& local) {
        if (const auto measured = textContrast(shot, root, widget, local); measured && measured->first < minimum)
            found.push_back({describe(widget, text), measured->first, measured->second});
    };
    for (QWidget* widget : widgets) {
        if (!widget->isEnabled()) continue;  // a switched-off control need not read at 4.5:1
        if (auto* bar = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < bar->count(); ++i) {
                if (!bar->isTabEnabled(i) || !bar->isTabVisible(i) || bar->tabText(i).trimmed().isEmpty()) continue;
                // Above the line that marks the current tab.
                measure(bar, bar->tabText(i), bar->tabRect(i).adjusted(0, 0, 0, -3));
            }
            continue;
        }
        const QString text = shownText(widget).trimmed();
        if (!text.isEmpty()) measure(widget, text, textArea(widget));
    }
    return found;
}

// Every enabled control under `root` (check box, radio button, field, combo or spin
// box, bordered button) whose outline reads below `minimum` against what surrounds it.
inline QList<ContrastFinding> lowContrastOutlines(const QImage& shot, QWidget* root, double minimum = 3.0) {
    using namespace contrast_detail;
    QList<ContrastFinding> found;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isEnabled() || !widget->isVisibleTo(root)) continue;
        QRect local;
        if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
            local = indicatorArea(widget);
        } else if (qobject_cast<QLineEdit*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) &&
                   !qobject_cast<QComboBox*>(widget->parentWidget())) {
            if (!static_cast<QLineEdit*>(widget)->hasFrame()) continue;
            local = widget->rect();
        } else if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)) {
            local = widget->rect();
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            if (button->isFlat() || !button->styleSheet().isEmpty()) continue;  // drawn as a link or a plain label
            // A filled button (the primary style) shows by its fill and its white label, which reads at
            // 4.5:1 on it; its fill cannot also reach 3:1 on the dark window and keep that label readable.
            const QVariant style = button->property("taviButtonStyle");
            if (style.isValid() && style.toInt() == static_cast<int>(TaviButtonStyle::Primary)) continue;
            local = widget->rect();
        } else {
            continue;
        }
        if (local.isEmpty() || widget->visibleRegion().boundingRect() != widget->rect()) continue;  // partly hidden
        const qreal ratio = shot.devicePixelRatio();
        const QRect r(widget->mapTo(root, local.topLeft()) * ratio, local.size() * ratio);
        if (!shot.rect().contains(r.adjusted(-3, -3, 3, 3))) continue;
        const double measured = outlineContrast(shot, r);
        if (measured < minimum) found.push_back({describe(widget, shownText(widget)), measured, r});
    }
    return found;
}

// The findings as lines for a test's failure message.
inline std::string describeFindings(const QList<ContrastFinding>& findings) {
    QStringList lines;
    for (const auto& f : findings)
        lines << QStringLiteral("%1: %2:1 at %3,%4 %5x%6")
                     .arg(f.what)
                     .arg(f.ratio, 0, 'f', 2)
                     .arg(f.where.x())
                     .arg(f.where.y())
                     .arg(f.where.width())
                     .arg(f.where.height());
    return lines.join(QLatin1Char('\n')).toStdString();
}

// What reads too faintly on `shot` (a grab of `root`): the texts below 4.5:1 and the control
// outlines below 3:1, as lines for a test's failure message; empty when everything reads.
inline std::string contrastFaults(const QImage& shot, QWidget* root) {
    const auto texts = lowContrastTexts(shot, root);
    const auto outlines = lowContrastOutlines(shot, root);
    std::string faults;
    if (!texts.isEmpty()) faults += "texts:\n" + describeFindings(texts) + "\n";
    if (!outlines.isEmpty()) faults += "outlines:\n" + describeFindings(outlines) + "\n";
    return faults;
}

}  // namespace tz::test
