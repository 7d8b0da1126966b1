#pragma once

#include <QComboBox>

namespace tz::writing {

// A menu-style picker whose title is not shown on screen ("Project",
// "Revision"). Assistive technologies get the title as its name and the
// chosen entry as its value; a plain combo box reports its chosen entry as its
// name on this desktop, so a screen reader would announce the value only.
class TitledPicker final : public QComboBox {
    Q_OBJECT
public:
    TitledPicker(const QString& title, QWidget* parent = nullptr);
};

}  // namespace tz::writing
