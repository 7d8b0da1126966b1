/*
 * Provides the download controls for one model file, plus the divider and the warning line that
 * the settings blocks share. ModelControls has four areas, for a model that is absent,
 * downloading, failed or ready, and sync shows the one that fits the store's state. The buttons do
 * not change the display themselves: they ask the store to act, and its statesChanged signal
 * brings the result back through sync.
 */
#include "popover/settings/AutocompleteSettingsTabModelControls.h"

#include "autocomplete/AutocompleteModelStore.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/PopoverIcons.h"
#include "popover/PopoverWidgets.h"
#include "popover/settings/AutocompleteSettingsTabPresenter.h"
#include "popover/settings/SettingsWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tz::popover {

namespace {

QPushButton* smallButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(TaviTheme::font(11));
    return button;
}

}  // namespace

QFrame* sectionDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame draws its line in the palette's WindowText color. That is a fixed color, so it
    // has to be set again whenever the appearance changes.
    auto apply = [line] {
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, TaviTheme::border().current());
        line->setPalette(palette);
    };
    apply();
    TaviTheme::onAppearanceChange(line, apply);
    return line;
}

QWidget* settingsWarningLine(const QString& text, const char* name, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto* symbol = new QLabel(line);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(settingsCaption(text, line, ColorToken::Orange), 1);
    // A pixmap does not follow the theme by itself, so it is drawn once now and again at each
    // change of appearance.
    auto paint = [symbol] {
        symbol->setPixmap(PopoverIcons::icon(QStringLiteral("exclamationmark.triangle.fill"), ColorToken::Orange, 12)
                              .pixmap(12, 12));
    };
    paint();
    TaviTheme::onAppearanceChange(symbol, paint);
    return line;
}

ModelControls::ModelControls(AutocompleteModelStore& store, const AutocompleteModel& model, QWidget* parent)
    : QWidget(parent), store_(&store), model_(model) {
    QVBoxLayout* column = settingsStack(this, 0);

    download_ = smallButton(QString(), "download", this);
    setIcon(download_, QStringLiteral("arrow.down.circle"), ColorToken::Text, 13);
    column->addWidget(download_, 0, Qt::AlignLeft);

    progress_ = new QWidget(this);
    QVBoxLayout* progressColumn = settingsStack(progress_, 4);
    bar_ = new QProgressBar(progress_);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    progressColumn->addWidget(bar_);
    auto* progressRow = new QHBoxLayout;
    progressText_ = settingsCaption(QString(), progress_);
    progressText_->setObjectName(QStringLiteral("progressText"));
    progressRow->addWidget(progressText_, 1);
    auto* cancel = smallButton(QStringLiteral("Cancel"), "cancel", progress_);
    progressRow->addWidget(cancel, 0, Qt::AlignVCenter);
    progressColumn->addLayout(progressRow);
    column->addWidget(progress_);

    failed_ = new QWidget(this);
    QVBoxLayout* failedColumn = settingsStack(failed_, 5);
    failure_ = settingsCaption(QString(), failed_, ColorToken::Red);
    failure_->setObjectName(QStringLiteral("failure"));
    failedColumn->addWidget(failure_);
    auto* retry = smallButton(QStringLiteral("Try again"), "retry", failed_);
    failedColumn->addWidget(retry, 0, Qt::AlignLeft);
    column->addWidget(failed_);

    ready_ = new QWidget(this);
    auto* readyRow = new QHBoxLayout(ready_);
    readyRow->setContentsMargins(0, 0, 0, 0);
    readyRow->setSpacing(4);
    check_ = new QLabel(ready_);
    readyRow->addWidget(check_);
    readyRow->addWidget(plainLabel(QStringLiteral("Downloaded"), 11, ColorToken::Green, ready_));
    readyRow->addStretch(1);
    auto* remove = smallButton(QStringLiteral("Delete"), "delete", ready_);
    setDestructive(remove, true);
    readyRow->addWidget(remove);
    column->addWidget(ready_);

    // model_ is read at the moment of the click, so after setModel the same button acts on the new
    // model without being connected again.
    connect(download_, &QPushButton::clicked, this, [this] {
        if (store_) store_->download(model_);
    });
    connect(retry, &QPushButton::clicked, this, [this] {
        if (store_) store_->download(model_);
    });
    // The store's running download of this model, if any; nothing otherwise.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (store_) store_->cancel(model_);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (store_) store_->deleteModel(model_);
    });
    connect(&store, &AutocompleteModelStore::statesChanged, this, &ModelControls::sync);
    TaviTheme::onAppearanceChange(this, [this] { sync(); });
    sync();
}

// The owning views call this on each of their syncs, often with the model already shown. Returning
// early then spares a needless redraw.
void ModelControls::setModel(const AutocompleteModel& model) {
    if (model == model_) return;
    model_ = model;
    sync();
}

// The state is read once, so the visible area, the bar and the texts describe the same moment.
// With store_ null the display stays as it was.
void ModelControls::sync() {
    if (!store_) return;
    using Kind = AutocompleteModelState::Kind;
    const AutocompleteModelState state = store_->state(model_);
    download_->setText(AutocompleteSettingsTabPresenter::downloadTitle(model_));
    download_->setVisible(state.kind == Kind::NotInstalled);
    progress_->setVisible(state.kind == Kind::Downloading);
    failed_->setVisible(state.kind == Kind::Failed);
    ready_->setVisible(state.kind == Kind::Ready);
    if (state.kind == Kind::Downloading) {
        if (state.fraction) {
            // Also brings the bar back from the indeterminate form below, once the store knows a
            // fraction.
            bar_->setRange(0, 1000);
            // The fraction becomes thousandths, cut off to a whole number: 0.4567 gives 456. A
            // value outside 0 to 1 is clamped first, so 1.2 gives 1000 and stays within the bar's
            // range.
            bar_->setValue(int(std::clamp(*state.fraction, 0.0, 1.0) * 1000));
        } else {
            bar_->setRange(0, 0);  // indeterminate
        }
        progressText_->setText(state.label);
    }
    // Set in each state, which does no harm: the label sits inside failed_ and is seen just when
    // that area is shown.
    failure_->setText(state.message);
    // Drawn again on each sync, because the appearance handler relies on sync to bring the icon up
    // to date.
    check_->setPixmap(PopoverIcons::icon(QStringLiteral("checkmark.circle.fill"), ColorToken::Green, 13).pixmap(13, 13));
}

}  // namespace tz::popover
