/*
 * Builds the labelled controls the settings tabs are put together from, and ties a checkbox to a
 * value kept elsewhere. The builders give each widget a parent, which owns it. The binding treats
 * the outside value as the truth: the box is set from it at the start, on each notice and after
 * each click.
 */
#include "popover/settings/SettingsWidgets.h"

#include "core/TaviTheme.h"
#include "popover/PopoverWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tz::popover {

QLabel* settingsCaption(const QString& text, QWidget* parent, ColorToken color) {
    QLabel* label = plainLabel(text, 10, color, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height follows its text at the page's width: never squeezed, never padded.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A newly made policy has this off, and the layout would then not ask the wrapped text for its
    // height at a given width.
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

QVBoxLayout* settingsStack(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QCheckBox* settingsCheckBox(const QString& title, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(plainButtonText(title), parent);
    // A null name is allowed and leaves the object name empty; settingRow() relies on this.
    if (name) box->setObjectName(QString::fromLatin1(name));
    box->setFont(TaviTheme::font(13));
    return box;
}

QComboBox* settingsPicker(const QString& title, const char* name, QHBoxLayout* row, QWidget* parent) {
    row->setSpacing(8);
    row->addWidget(plainLabel(title, 13, ColorToken::Text, parent));
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setFont(TaviTheme::font(13));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(combo);
    return combo;
}

QComboBox* settingsPicker(const QString& title, const char* name, QVBoxLayout* column, QWidget* parent) {
    auto* row = new QHBoxLayout;
    QComboBox* combo = settingsPicker(title, name, row, parent);
    row->addStretch(1);
    column->addLayout(row);
    return combo;
}

// The box never keeps a value the source did not take. If a click turns it on and write() leaves
// the value false, the sync after it reads false and unchecks the box.
void bindCheckBoxTo(QCheckBox* box, std::function<void(const std::function<void()>&)> subscribe,
                    std::function<bool()> read, std::function<void(bool)> write) {
    auto sync = [box, read] {
        // Without the blocker, setChecked() would emit toggled and hand the value just read back
        // to write().
        const QSignalBlocker blocker(box);
        box->setChecked(read());
    };
    sync();
    subscribe(sync);
    QObject::connect(box, &QCheckBox::toggled, box, [write, sync](bool on) {
        write(on);
        sync();  // also when the source refused or published nothing
    });
}

// The checkbox comes unbound and without an object name; the caller finds it and connects it.
QWidget* settingRow(const QString& title, const QString& caption, QWidget* parent) {
    auto* row = new QWidget(parent);
    QVBoxLayout* column = settingsStack(row, 4);
    column->addWidget(settingsCheckBox(title, nullptr, row));
    column->addWidget(settingsCaption(caption, row));
    return row;
}

}  // namespace tz::popover
