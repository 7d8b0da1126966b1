#pragma once

#include "writing/views/WritingShortcutHint.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tz {
class ActivityIndicator;
}

namespace tz::writing {

class ThemedLabel;
class WritingViewModel;

// The tray window's writing section: "Write with Tavi" with the hotkey beside
// it, the history button, the usage hint, and a status row for the current run.
class WritingSection final : public QWidget {
public:
    WritingSection(WritingViewModel& model, QWidget* parent = nullptr);

    // The hotkey as the section tells it; the owner sets it again whenever the
    // hotkey's setting, label or registration changes.
    void setShortcut(const WritingShortcutHint& hint);
    // "Open writing result" (the writing window's controller's openResult()).
    std::function<void()> onOpenResult;

    void refresh();

private:
    WritingViewModel& model_;
    WritingShortcutHint hint_;
    QPushButton* write_ = nullptr;
    QLabel* writeLabel_ = nullptr;
    QPushButton* history_ = nullptr;
    ThemedLabel* usage_ = nullptr;
    QWidget* statusRow_ = nullptr;
    ActivityIndicator* spinner_ = nullptr;
    ThemedLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* openResult_ = nullptr;
};

}  // namespace tz::writing
