/*
 * Builds both pages of the writing window once, then only switches which parts are visible. The
 * constructor stacks the two headings, the error card and the two page widgets in one column and
 * ties the model's changed() signal to refresh(). From then on refresh() reads the whole state at
 * every change, so it needs no memory of the page shown before. The page widgets get the same
 * model and are kept while hidden.
 */
#include "writing/views/WritingPanelView.h"

#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "writing/views/WritingComposeView.h"
#include "writing/views/WritingHistoryView.h"
#include "writing/views/WritingViewModel.h"
#include "writing/views/WritingWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tz::writing {

WritingPanelView::WritingPanelView(WritingViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("writingPanelView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    composeHeading_ = new TaviWindowHeading(QStringLiteral("Write with Tavi"),
                                            QStringLiteral("The right words, with your Zorvik context."),
                                            writingSymbol(QStringLiteral("square.and.pencil"), TaviTheme::accent().current(), 18),
                                            this);
    historyHeading_ = new TaviWindowHeading(
        QStringLiteral("Writing sessions"), QStringLiteral("Your private drafts, screenshots and revisions."),
        writingSymbol(QStringLiteral("clock.arrow.circlepath"), TaviTheme::accent().current(), 18), this);
    layout->addWidget(composeHeading_);
    layout->addWidget(historyHeading_);

    errorCard_ = new TaviCard(true, 12, this);
    auto* errorRow = new QHBoxLayout(errorCard_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    errorRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.circle"), TaviTheme::error(), 14, errorCard_), 0,
                        Qt::AlignTop);
    error_ = new ThemedLabel(QString(), 11, TaviTheme::error(), errorCard_);
    error_->setObjectName(QStringLiteral("writingError"));
    error_->setWordWrap(true);
    error_->makeSelectable();
    // A long failure (a service's whole answer) scrolls inside the card.
    auto* errorScroll = new FittedScrollArea(error_, 42, 140, errorCard_);
    errorScroll->setObjectName(QStringLiteral("writingErrorScroll"));
    errorRow->addWidget(errorScroll, 1);
    layout->addWidget(errorCard_);

    compose_ = new WritingComposeView(model_, this);
    history_ = new WritingHistoryView(model_, this);
    // Both pages have stretch 1, but a hidden widget takes no room in the layout, so the visible
    // one gets all the height the heading and the error card leave.
    layout->addWidget(compose_, 1);
    layout->addWidget(history_, 1);

    connect(&model_, &WritingViewModel::changed, this, &WritingPanelView::refresh);
    // changed() reports later changes only; without this first call both headings and both pages
    // would show together.
    refresh();
}

void WritingPanelView::refresh() {
    const WritingViewState& s = model_.state();
    // Only History has a page of its own; the other phases, Idle and Finished included, show the
    // compose page.
    const bool history = s.phase == WritingPhase::History;
    composeHeading_->setVisible(!history);
    historyHeading_->setVisible(history);
    // The card depends on the error alone, not on the phase, so it can stand above either page.
    errorCard_->setVisible(s.error.has_value());
    error_->setText(s.error.value_or(QString()));
    history_->setVisible(history);
    compose_->setVisible(!history);
}

}  // namespace tz::writing
