#pragma once

#include <QToolButton>

#include <functional>

namespace tz::writing {

// Where drafts are written: online by the user's assistant, or on this
// computer. A click opens the settings window on its Assistant tab.
class WritingModeBadge final : public QToolButton {
public:
    WritingModeBadge(bool local, std::function<void()> openSettings, QWidget* parent = nullptr);

    static QString title(bool local);
    static QString accessibleText(bool local);
    static QString toolTipText();
};

}  // namespace tz::writing
