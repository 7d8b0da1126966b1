/*
 * Connects the call coach to two small widgets, a button and a status row. State flows one way: a
 * coach signal leads to a snapshot, the presenter turns it into a view, and apply() updates the
 * child widgets only if that view differs from the last one. Presses flow back through the
 * callbacks, which carry the active window along. Theme changes bypass the comparison and call
 * apply() directly.
 */
#include "popover/notes/CoachControls.h"

#include "app/AppState.h"
#include "coach/CallCoachManager.h"
#include "core/TaviTheme.h"
#include "popover/notes/NotesSymbols.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tz::popover {

namespace {
QWidget* activeWindow() {
    return QApplication::activeWindow();
}
}  // namespace

// Without a session, lastNoteUpdateAt keeps its default value.
CoachSnapshot coachSnapshot(const coach::CallCoachManager& coach) {
    CoachSnapshot snapshot;
    snapshot.state = coach.state();
    if (coach.session()) snapshot.lastNoteUpdateAt = coach.session()->lastNoteUpdateAt;
    return snapshot;
}

// The fixed policy holds the button at its size hint, so spare width in a row goes to the text or
// the stretch beside it.
void makeMiniButton(QPushButton* button) {
    button->setFont(TaviTheme::font(10));
    button->setMinimumHeight(20);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
}

CoachButton::CoachButton(QWidget* parent) : QPushButton(parent), spinner_(new MiniSpinner(12, this)) {
    setFixedSize(32, 24);
    setIconSize(QSize(15, 15));
    setCursor(Qt::PointingHandCursor);
    spinner_->hide();
    connect(this, &QPushButton::clicked, this, [this] {
        if (onPress) onPress(activeWindow());
    });
    view_.enabled = false;  // differs from the first view: apply() runs
    setSnapshot({});
}

CoachButton::CoachButton(coach::CallCoachManager& coach, app::AppState& state, QWidget* parent) : CoachButton(parent) {
    // The press handler holds a QPointer, so a press after the coach is destroyed does nothing.
    QPointer<coach::CallCoachManager> target(&coach);
    onPress = [target](QWidget* returnTo) {
        if (target) target->coachPressed(returnTo);
    };
    const auto refresh = [this, &coach, &state] {
        // With no timeline the recording counts as not paused.
        const auto timeline = state.recordingTimeline();
        setSnapshot(coachSnapshot(coach), timeline && timeline->isPaused());
    };
    connect(&coach, &coach::CallCoachManager::stateChanged, this, refresh);
    connect(&state, &app::AppState::recordingTimelineChanged, this, refresh);
    connect(&state, &app::AppState::recordingChanged, this, refresh);
    // Signals report only later changes, so the current state is read once here; until then the
    // button shows the default view set by the delegated constructor.
    refresh();
}

void CoachButton::setSnapshot(const CoachSnapshot& coach, bool recordingPaused) {
    const CoachButtonView next = CoachRowPresenter::button(coach, recordingPaused);
    if (next == view_) return;
    view_ = next;
    apply();
}

void CoachButton::apply() {
    setEnabled(view_.enabled);
    setToolTip(view_.toolTip);
    setAccessibleName(view_.spinning ? QStringLiteral("Live call coach (working)") : QStringLiteral("Live call coach"));
    spinner_->setVisible(view_.spinning);
    // The icon is emptied while the spinner runs, since both sit in the middle of the button.
    // Otherwise the symbol is drawn in the current theme's text colour, which fixes that colour in
    // the pixmap until the next apply().
    setIcon(view_.spinning ? QIcon()
                           : QIcon(notesSymbolPixmap(view_.symbol, resolve(ColorToken::Text, TaviTheme::isDark()),
                                                     iconSize().width())));
}

void CoachButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The view is unchanged when only the theme changes, so setSnapshot() would return early and
    // leave the icon in the old colour.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) apply();
}

void CoachButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // The spinner is in no layout and is centred by hand: one 12 pixels square in the 32 by 24
    // button lands at x 10, y 6.
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

CoachStatusRow::CoachStatusRow(QWidget* parent)
    : QWidget(parent),
      spinner_(new MiniSpinner(12)),
      icon_(new QLabel),
      text_(new QLabel),
      openChat_(new QPushButton(QStringLiteral("Open chat"))),
      retry_(new QPushButton(QStringLiteral("Try again"))),
      retryLine_(new QWidget) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = line_ = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(spinner_, 0, Qt::AlignVCenter);
    line->addWidget(icon_, 0, Qt::AlignVCenter);
    line->addWidget(text_, 0, Qt::AlignVCenter);
    line->addWidget(openChat_, 0, Qt::AlignVCenter);
    // This stretch must stay the last item of the line, because apply() finds it by position.
    line->addStretch(1);
    // The labels, spinner and button were created without a parent; adding the line to the row's
    // own layout makes them children of the row.
    column->addLayout(line);
    auto* retryRow = new QHBoxLayout(retryLine_);
    retryRow->setContentsMargins(0, 0, 0, 0);
    retryRow->addWidget(retry_);
    retryRow->addStretch();
    column->addWidget(retryLine_);

    text_->setTextFormat(Qt::PlainText);  // a failure text may come from a server
    text_->setFont(TaviTheme::font(10));
    icon_->setFixedSize(12, 12);
    makeMiniButton(openChat_);
    makeMiniButton(retry_);
    connect(openChat_, &QPushButton::clicked, this, [this] {
        if (onOpenChat) onOpenChat(activeWindow());
    });
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (onRetry) onRetry(activeWindow());
    });
    view_.kind = CoachRowView::Kind::Active;  // differs from the first view: apply() runs
    setSnapshot({});
}

CoachStatusRow::CoachStatusRow(coach::CallCoachManager& coach, QWidget* parent) : CoachStatusRow(parent) {
    QPointer<coach::CallCoachManager> target(&coach);
    onRetry = [target](QWidget* returnTo) {
        if (target) target->coachPressed(returnTo);
    };
    onOpenChat = [target](QWidget* returnTo) {
        if (target) target->openChatIfAvailable(returnTo);
    };
    const auto refresh = [this, &coach] { setSnapshot(coachSnapshot(coach)); };
    connect(&coach, &coach::CallCoachManager::stateChanged, this, refresh);
    // The snapshot also carries a time read from the session, so a change of session needs a
    // refresh even if the state stays the same.
    connect(&coach, &coach::CallCoachManager::sessionChanged, this, refresh);
    refresh();
}

void CoachStatusRow::setSnapshot(const CoachSnapshot& coach) {
    const CoachRowView next = CoachRowPresenter::row(coach);
    if (next == view_) return;
    view_ = next;
    apply();
}

void CoachStatusRow::apply() {
    using Kind = CoachRowView::Kind;
    const bool dark = TaviTheme::isDark();
    setVisible(view_.kind != Kind::Hidden);
    spinner_->setVisible(view_.kind == Kind::Preparing);
    icon_->setVisible(view_.kind == Kind::Active);
    // An empty symbol leaves the previous pixmap in place, which does not show because the icon is
    // visible only in the Active view.
    if (!view_.symbol.isEmpty())
        icon_->setPixmap(notesSymbolPixmap(view_.symbol, resolve(ColorToken::Secondary, dark), 12));
    openChat_->setVisible(view_.kind == Kind::Active);
    retryLine_->setVisible(view_.kind == Kind::Failed);
    // A failure wraps over the whole width; the other lines keep their button beside the text.
    text_->setWordWrap(view_.kind == Kind::Failed);
    line_->setStretchFactor(text_, view_.kind == Kind::Failed ? 1 : 0);
    // The line holds five items, so count() - 1 is index 4, the trailing stretch. On failure it
    // drops to 0 and the text gets 1, taking the free width; otherwise the stretch takes it and
    // pushes the rest to the left.
    line_->setStretch(line_->count() - 1, view_.kind == Kind::Failed ? 0 : 1);
    text_->setText(view_.text);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, resolve(view_.textColor, dark));
    // The colour goes on the label's palette rather than the row's, whose PaletteChange would call
    // apply() again.
    text_->setPalette(palette);
}

void CoachStatusRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) apply();
}

}  // namespace tz::popover
