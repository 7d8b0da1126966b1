#pragma once

#include "writing/views/WritingHistoryPresentation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tz {
class ActivityIndicator;
}

namespace tz::writing {

class ThemedLabel;
class WritingViewModel;

// The history page: the saved sessions on the left; the opened session's
// revisions on the right with the saved screenshot, the instructions and the
// draft, which can be copied, revised in the focused textbox or deleted.
class WritingHistoryView final : public QWidget {
public:
    explicit WritingHistoryView(WritingViewModel& model, QWidget* parent = nullptr);

    void refresh();
    // Asks before deleting the opened session; overridable for tests.
    std::function<bool(QWidget*)> confirmDelete;

private:
    void rebuildRows(const WritingHistoryPresentation& p);

    WritingViewModel& model_;
    ActivityIndicator* spinner_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QPushButton* loadMore_ = nullptr;
    ThemedLabel* emptyNote_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QList<WritingHistoryPresentation::SessionRow> shownRows_;
    // Each shown row and the group holding it, in order.
    struct ShownRow {
        QWidget* button;
        QWidget* group;
    };
    static constexpr int kRowsPerGroup = 50;
    std::vector<ShownRow> rowWidgets_;
    QList<QPointer<QWidget>> groups_;

    QComboBox* picker_ = nullptr;
    ThemedLabel* placeholder_ = nullptr;
    QWidget* revision_ = nullptr;
    ThemedLabel* source_ = nullptr;
    ThemedLabel* reasoning_ = nullptr;
    QLabel* image_ = nullptr;
    QImage shownImage_;
    ThemedLabel* instructions_ = nullptr;
    ThemedLabel* body_ = nullptr;
    QPushButton* copy_ = nullptr;
};

}  // namespace tz::writing
