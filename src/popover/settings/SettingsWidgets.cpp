#include "popover/settings/SettingsWidgets.h"

#include "core/TaviTheme.h"
#include "popover/PopoverWidgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tz::popover {

QLabel* settingsCaption(const QString& text, QWidget* parent, ColorToken color) {
    QLabel* label = plainLabel(text, 10, color, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height follows its text at the page's width: never squeezed, never padded.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

void bindCheckBoxTo(QCheckBox* box, std::function<void(const std::function<void()>&)> subscribe,
                    std::function<bool()> read, std::function<void(bool)> write) {
    auto sync = [box, read] {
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

QWidget* settingRow(const QString& title, const QString& caption, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* box = new QCheckBox(plainButtonText(title), row);
    box->setFont(TaviTheme::font(13));
    column->addWidget(box);
    column->addWidget(settingsCaption(caption, row));
    return row;
}

}  // namespace tz::popover
