#pragma once

#include <QWidget>

namespace tz {
class TaviWindowHeading;
}

namespace tz::writing {

class ThemedLabel;
class WritingComposeView;
class WritingHistoryView;
class WritingViewModel;

// The writing window's content: the heading, the error card, and the history
// page or the compose page by the phase.
class WritingPanelView final : public QWidget {
public:
    explicit WritingPanelView(WritingViewModel& model, QWidget* parent = nullptr);

    void refresh();
    WritingComposeView* composeView() const { return compose_; }
    WritingHistoryView* historyView() const { return history_; }

private:
    WritingViewModel& model_;
    TaviWindowHeading* composeHeading_ = nullptr;
    TaviWindowHeading* historyHeading_ = nullptr;
    QWidget* errorCard_ = nullptr;
    ThemedLabel* error_ = nullptr;
    WritingComposeView* compose_ = nullptr;
    WritingHistoryView* history_ = nullptr;
};

}  // namespace tz::writing
