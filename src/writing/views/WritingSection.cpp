/*
 * Lays out the tray window's writing controls and keeps them in step with two sources: the model's
 * state and the hotkey hint given by the owner. Both a model change and setShortcut() end in
 * refresh(), which sets every changing part again. The status row is decided by
 * WritingSectionPresentation, and this class only applies the result. Clicks go the other way,
 * through the model's actions or onOpenResult, and change nothing here directly; the effect shows
 * when the model next reports a change.
 */
#include "writing/views/WritingSection.h"

#include "assistant/ui/ActivityIndicator.h"
#include "core/TaviTheme.h"
#include "writing/views/WritingViewModel.h"
#include "writing/views/WritingWidgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tz::writing {

namespace {

QPushButton* smallButton(const QString& title, const char* name, QWidget* parent) {
    QPushButton* button = textButton(title, name, parent);
    button->setFont(TaviTheme::font(11));
    return button;
}

}  // namespace

WritingSection::WritingSection(WritingViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("writingSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    write_ = new QPushButton(this);
    write_->setObjectName(QStringLiteral("writeWithTavi"));
    write_->setAccessibleName(QStringLiteral("Write with Tavi"));
    // The button has no text of its own: icon, title and hotkey label sit in a layout inside it,
    // so each can have its own size and colour.
    auto* writeRow = new QHBoxLayout(write_);
    writeRow->setContentsMargins(10, 6, 10, 6);
    writeRow->setSpacing(8);
    QLabel* icon = symbolLabel(QStringLiteral("square.and.pencil"), TaviTheme::text(), 14, write_);
    // The mouse passes through the icon, as through both labels below, so that hovering and
    // pressing anywhere on the row acts on the button.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    writeRow->addWidget(icon);
    auto* title = new ThemedLabel(QStringLiteral("Write with Tavi"), 13, TaviTheme::text(), write_);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    writeRow->addWidget(title);
    auto* label = new ThemedLabel(QString(), 11, TaviTheme::secondary(), write_, QFont::Medium);
    label->setObjectName(QStringLiteral("writeWithTaviShortcut"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    writeLabel_ = label;
    writeRow->addWidget(label);
    // A push button works out its size from its own text and icon and ignores a layout inside it;
    // without this minimum the row would be cut off.
    write_->setMinimumSize(writeRow->sizeHint());
    top->addWidget(write_);
    top->addStretch(1);
    history_ = new QPushButton(this);
    history_->setObjectName(QStringLiteral("writingHistory"));
    history_->setToolTip(QStringLiteral("Private writing sessions"));
    history_->setAccessibleName(QStringLiteral("Private writing sessions"));
    setThemedIcon(history_, QStringLiteral("clock.arrow.circlepath"), TaviTheme::text(), 14);
    top->addWidget(history_);
    layout->addLayout(top);

    usage_ = new ThemedLabel(QString(), 11, TaviTheme::secondary(), this);
    usage_->setObjectName(QStringLiteral("writingUsage"));
    usage_->setWordWrap(true);
    layout->addWidget(usage_);

    statusRow_ = new QWidget(this);
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    spinner_ = new ActivityIndicator(12, statusRow_);
    status->addWidget(spinner_);
    status_ = new ThemedLabel(QString(), 11, TaviTheme::secondary(), statusRow_);
    status_->setObjectName(QStringLiteral("writingSectionStatus"));
    status_->setMaxLines(2);
    status->addWidget(status_, 1);
    status->addSpacing(8);
    cancel_ = smallButton(QStringLiteral("Cancel writing"), "writingSectionCancel", statusRow_);
    openResult_ = smallButton(QStringLiteral("Open writing result"), "writingSectionOpen", statusRow_);
    status->addWidget(cancel_);
    status->addWidget(openResult_);
    layout->addWidget(statusRow_);

    // The handlers look up the action at the click, not now, so the owner may set the actions and
    // onOpenResult after construction; an unset one makes the click do nothing. The nullopt means
    // that no revision is named for the run to revise.
    connect(write_, &QPushButton::clicked, this, [this] { call(model_.actions.trigger, std::nullopt); });
    connect(history_, &QPushButton::clicked, this, [this] { call(model_.actions.openHistory); });
    connect(cancel_, &QPushButton::clicked, this, [this] { call(model_.actions.cancel); });
    connect(openResult_, &QPushButton::clicked, this, [this] { call(onOpenResult); });
    connect(&model_, &WritingViewModel::changed, this, &WritingSection::refresh);
    refresh();
}

// The hint is kept because refresh() also runs on model changes, which carry no hotkey.
void WritingSection::setShortcut(const WritingShortcutHint& hint) {
    hint_ = hint;
    refresh();
}

void WritingSection::refresh() {
    const WritingViewState& s = model_.state();
    writeLabel_->setVisible(hint_.label.has_value());
    writeLabel_->setText(hint_.label.value_or(QString()));
    // The hotkey label has just changed or been hidden, so the minimum is measured again; it must
    // come after both calls above, or the button keeps the width of the old label.
    write_->setMinimumSize(write_->layout()->sizeHint());
    write_->setToolTip(hint_.buttonToolTip());
    write_->setAccessibleDescription(hint_.buttonAccessibleDescription());
    // The history cannot be opened while a run is capturing or generating.
    history_->setEnabled(!s.isBusy());
    usage_->setText(hint_.usage());
    usage_->setAccessibleName(hint_.spokenUsage());

    // Text and action are independent. Generating with an empty status shows the spinner and the
    // cancel button without text; Finished with an error shows the open button; Idle with an empty
    // status hides the whole row.
    const auto p = WritingSectionPresentation::of(s.phase, s.status, s.error.has_value());
    statusRow_->setVisible(p.showsRow());
    spinner_->setVisible(p.isWorking);
    status_->setVisible(p.statusText.has_value());
    status_->setFullText(p.statusText.value_or(QString()));
    cancel_->setVisible(p.action == WritingSectionPresentation::Action::Cancel);
    openResult_->setVisible(p.action == WritingSectionPresentation::Action::OpenResult);
}

}  // namespace tz::writing
