#pragma once

#include "popover/PopoverColors.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tz::popover {

// The pieces the settings tabs share.

// A caption under a setting: 10 px regular in the secondary colour, wrapping
// over as many lines as it needs (never truncated).
QLabel* settingsCaption(const QString& text, QWidget* parent, ColorToken color = ColorToken::Secondary);

// A vertical stack filling `widget` edge to edge, `spacing` px between its items.
QVBoxLayout* settingsStack(QWidget* widget, int spacing);
// A checkbox of the settings page in the 13 px theme font; `name` is its object name.
QCheckBox* settingsCheckBox(const QString& title, const char* name, QWidget* parent);
// A titled menu picker ("Engine", "Model", "Gray words", …): the title and the
// menu in the 13 px theme font, 8 px apart, added to `row`; `name` is the
// menu's object name.
QComboBox* settingsPicker(const QString& title, const char* name, QHBoxLayout* row, QWidget* parent);
// The same on a row of its own at the end of `column`, the rest of the row empty.
QComboBox* settingsPicker(const QString& title, const char* name, QVBoxLayout* column, QWidget* parent);

// A checkbox bound two-way to a published value: it shows `read()` now and
// after every `changed` signal of `source`, and a click hands the new value to
// `write` (the box then shows whatever the source publishes).
template <typename Source, typename Signal>
void bindCheckBox(QCheckBox* box, Source* source, Signal changed, std::function<bool()> read,
                  std::function<void(bool)> write);
void bindCheckBoxTo(QCheckBox* box, std::function<void(const std::function<void()>&)> subscribe,
                    std::function<bool()> read, std::function<void(bool)> write);

// The checkbox row with a caption: the toggle labelled with `title` and the
// caption below it, 4 px apart. The row's checkbox is reached with row->findChild<QCheckBox*>().
QWidget* settingRow(const QString& title, const QString& caption, QWidget* parent);

template <typename Source, typename Signal>
void bindCheckBox(QCheckBox* box, Source* source, Signal changed, std::function<bool()> read,
                  std::function<void(bool)> write) {
    bindCheckBoxTo(
        box, [box, source, changed](const std::function<void()>& sync) { QObject::connect(source, changed, box, sync); },
        std::move(read), std::move(write));
}

}  // namespace tz::popover
