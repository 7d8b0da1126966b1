/*
 * Builds and drives the meeting notes card: a stack of three pages (idle, busy, recording) with a
 * progress row and two slots for cards below. The widgets are made once in the constructor; apply
 * then takes a snapshot, has MeetingNotesPresenter turn it into texts and flags, and writes those
 * into the current page. Clicks go the other way, to AppState or to a callback. Between calls of
 * apply the clock label runs on its own timer. snapshot_ and presented_ keep the last input for
 * the handlers and helpers.
 */
#include "popover/MeetingNotesSection.h"

#include "account/ZorvikNoteProjectMenu.h"
#include "app/AppState.h"
#include "app/SettingsWindowController.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/LevelMeters.h"
#include "popover/PopoverIcons.h"
#include "popover/PopoverWidgets.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tz::popover {

namespace Theme = TaviTheme;
using Content = MeetingNotesPresenter::Content;

namespace {

// A stacked widget as tall as its current page only.
class FittingStack final : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;
    // QStackedWidget takes the largest hint of its pages, which would leave the short idle page
    // with the recording page's height.
    QSize sizeHint() const override { return currentWidget() ? currentWidget()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override {
        return currentWidget() ? currentWidget()->minimumSizeHint() : QSize();
    }
};

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* wrappingLabel(const QString& text, ColorToken color, QWidget* parent) {
    QLabel* label = plainLabel(text, 10, color, parent);
    label->setWordWrap(true);
    return label;
}

void setSmall(QAbstractButton* button) {
    button->setFont(Theme::font(11));
}

}  // namespace

// Rows and pages start without the texts and flags that depend on state; the first apply supplies
// them, so it should run before the card is shown.
MeetingNotesSection::MeetingNotesSection(app::AppState& state, Clock& clock, QWidget* parent)
    : QWidget(parent), state_(state), clockSource_(clock) {
    auto* layout = column(this, 8);
    layout->addWidget(plainLabel(QString::fromUtf8(MeetingNotesPresenter::kTitle), 11, ColorToken::Secondary, this));

    content_ = new FittingStack(this);
    idle_ = buildIdle();
    busy_ = buildBusy();
    recording_ = buildRecording();
    content_->addWidget(idle_);
    content_->addWidget(busy_);
    content_->addWidget(recording_);
    layout->addWidget(content_);

    progressRow_ = new QWidget(this);
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(7);
    progress->addWidget(new BusySpinner(12, progressRow_));
    progressText_ = plainLabel(QString(), 10, ColorToken::Secondary, progressRow_);
    progressText_->setMinimumWidth(40);
    // Ignored lets the row give this label whatever width is left, so a long job title cannot
    // widen the card; apply shortens the text.
    progressText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress->addWidget(progressText_, 1);
    layout->addWidget(progressRow_);

    jobCards_ = new QWidget(this);
    // The two slots start empty. apply hides a box whose slot holds no widget, so an empty one
    // leaves no gap.
    jobCardsSlot_ = column(jobCards_, 8);
    layout->addWidget(jobCards_);
    recentNotes_ = new QWidget(this);
    recentNotesSlot_ = column(recentNotes_, 0);
    layout->addWidget(recentNotes_);
}

QWidget* MeetingNotesSection::buildIdle() {
    auto* page = new QWidget(this);
    auto* layout = column(page, 4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    start_ = new QPushButton(QString::fromUtf8(MeetingNotesPresenter::kStart), page);
    setButtonStyle(start_, TaviButtonStyle::Primary);
    setIcon(start_, QStringLiteral("record.circle"), ColorToken::OnAccent, 14);
    start_->setMinimumHeight(32);
    start_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(start_, &QPushButton::clicked, this, [this] { state_.startMeetingRecording(); });
    buttons->addWidget(start_, 1);
    upload_ = iconButton(QStringLiteral("square.and.arrow.up"), ColorToken::Text,
                         QString::fromUtf8(MeetingNotesPresenter::kUploadHelp), false, page);
    upload_->setMinimumSize(36, 32);
    connect(upload_, &QAbstractButton::clicked, this, [this] { state_.importMediaForTranscription(window()); });
    buttons->addWidget(upload_);
    layout->addLayout(buttons);

    cost_ = plainLabel(QString(), 10, ColorToken::Muted, page);
    cost_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(cost_);

    preparingRow_ = new QWidget(page);
    auto* preparing = new QHBoxLayout(preparingRow_);
    preparing->setContentsMargins(0, 0, 0, 0);
    preparing->setSpacing(6);
    preparing->addStretch(1);
    preparing->addWidget(new BusySpinner(12, preparingRow_));
    preparingText_ = plainLabel(QString(), 10, ColorToken::Secondary, preparingRow_);
    preparing->addWidget(preparingText_);
    preparing->addStretch(1);
    layout->addWidget(preparingRow_);
    return page;
}

QWidget* MeetingNotesSection::buildBusy() {
    auto* page = new QWidget(this);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new BusySpinner(14, page));
    busyText_ = plainLabel(QString(), 11, ColorToken::Secondary, page);
    row->addWidget(busyText_, 1);
    return page;
}

// Lays out the page top down and connects its buttons. What is visible, enabled or worded by state
// is left to apply, and the stop button's place to placeStopButton.
QWidget* MeetingNotesSection::buildRecording() {
    auto* page = new QWidget(this);
    auto* layout = column(page, 6);

    auto* clockRow = new QHBoxLayout;
    clockRow->setSpacing(8);
    dot_ = new Dot(8, ColorToken::Red, page);
    clockRow->addWidget(dot_);
    clock_ = new QLabel(QStringLiteral("00:00"), page);
    clock_->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(14);
    mono.setWeight(QFont::DemiBold);
    clock_->setFont(mono);
    setColor(clock_, ColorToken::Text);
    clockRow->addWidget(clock_);
    stateWord_ = plainLabel(QStringLiteral("Recording"), 11, ColorToken::Secondary, page);
    QFont word = stateWord_->font();
    word.setWeight(QFont::DemiBold);
    stateWord_->setFont(word);
    clockRow->addWidget(stateWord_);
    clockRow->addStretch(1);
    layout->addLayout(clockRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    screenshot_ = iconButton(QStringLiteral("camera.fill"), ColorToken::Text,
                             QString::fromUtf8(MeetingNotesPresenter::kScreenshotHelp), false, page);
    screenshot_->setAccessibleName(QStringLiteral("Capture a screenshot"));
    connect(screenshot_, &QAbstractButton::clicked, this, [this] { state_.captureMeetingScreenshot(); });
    buttons->addWidget(screenshot_);
    // The coach's widgets show and enable themselves from the coach's state;
    // the section only hides their box or, while paused, disables it.
    coachButtonBox_ = new QWidget(page);
    coachButtonSlot_ = new QVBoxLayout(coachButtonBox_);
    coachButtonSlot_->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(coachButtonBox_);
    buttons->addStretch(1);
    discard_ = iconButton(QStringLiteral("trash"), ColorToken::Secondary,
                          QString::fromUtf8(MeetingNotesPresenter::kDiscardHelp), false, page);
    discard_->setAccessibleName(QString::fromUtf8(MeetingNotesPresenter::kDiscardAccessibleName));
    discard_->setAccessibleDescription(QString::fromUtf8(MeetingNotesPresenter::kDiscardAccessibleHint));
    // The button does not discard by itself: it hands the request to the callback, and with none
    // set a click does nothing.
    connect(discard_, &QAbstractButton::clicked, this, [this] {
        if (onDiscardRequested) onDiscardRequested();
    });
    buttons->addWidget(discard_);
    pause_ = new QPushButton(page);
    setColor(pause_, ColorToken::Orange);
    setTintedLabel(pause_, true);
    connect(pause_, &QPushButton::clicked, this, [this] {
        // One button serves both actions. The choice is read at the click from what apply
        // presented last, so it matches the label on show.
        if (presented_.pauseOffersResume)
            state_.resumeMeetingRecording();
        else
            state_.pauseMeetingRecording();
    });
    buttons->addWidget(pause_);
    stop_ = new QPushButton(QString::fromUtf8(MeetingNotesPresenter::kStop), page);
    setButtonStyle(stop_, TaviButtonStyle::Primary);
    stop_->setFont(Theme::font(12, QFont::Medium));
    setIcon(stop_, QStringLiteral("stop.circle.fill"), ColorToken::OnAccent, 12);
    connect(stop_, &QPushButton::clicked, this, [this] { state_.stopMeetingRecordingAndTranscribe(); });
    buttons->addWidget(stop_);
    for (QAbstractButton* b : {screenshot_, discard_, static_cast<QAbstractButton*>(pause_)}) setSmall(b);
    screenshot_->setFixedSize(34, 28);
    discard_->setFixedSize(34, 28);
    pause_->setMinimumSize(34, 28);
    stop_->setMinimumHeight(28);
    // The style sizes the label without its icon.
    stop_->setMinimumWidth(QFontMetrics(stop_->font()).horizontalAdvance(stop_->text()) + 48);
    layout->addLayout(buttons);
    buttonsRow_ = buttons;
    // The stop button's own line, for when the row cannot hold every label whole.
    stopRow_ = new QHBoxLayout;
    stopRow_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(stopRow_);

    pausedRow_ = new QWidget(page);
    auto* paused = new QHBoxLayout(pausedRow_);
    paused->setContentsMargins(0, 0, 0, 0);
    paused->setSpacing(5);
    auto* pausedIcon = new QLabel(pausedRow_);
    pausedIcon->setPixmap(PopoverIcons::icon(QStringLiteral("pause.circle.fill"), ColorToken::Orange, 12).pixmap(12, 12));
    // A pixmap is a finished drawing and does not follow the theme, so it is made again when the
    // appearance changes.
    Theme::onAppearanceChange(pausedIcon, [pausedIcon] {
        pausedIcon->setPixmap(
            PopoverIcons::icon(QStringLiteral("pause.circle.fill"), ColorToken::Orange, 12).pixmap(12, 12));
    });
    paused->addWidget(pausedIcon);
    paused->addWidget(
        plainLabel(QString::fromUtf8(MeetingNotesPresenter::kPausedLabel), 10, ColorToken::Orange, pausedRow_, QFont::Medium));
    paused->addStretch(1);
    layout->addWidget(pausedRow_);
    problem_ = wrappingLabel(QString(), ColorToken::Red, page);
    layout->addWidget(problem_);
    meter_ = new RecordingLevelMeter(state_.micLevel(), state_.systemLevel(), page);
    layout->addWidget(meter_);

    warning_ = wrappingLabel(QString(), ColorToken::Secondary, page);
    layout->addWidget(warning_);
    warningButton_ = new QPushButton(QString::fromUtf8(MeetingNotesPresenter::kOpenSettings), page);
    setSmall(warningButton_);
    warningButton_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(warningButton_, &QPushButton::clicked, this,
            [] { app::SettingsWindowController::shared().show(app::SettingsSection::Permissions); });
    layout->addWidget(warningButton_, 0, Qt::AlignLeft);

    noteRow_ = new QWidget(page);
    auto* note = new QHBoxLayout(noteRow_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(5);
    auto* noteIcon = new QLabel(noteRow_);
    noteIcon->setPixmap(PopoverIcons::icon(QStringLiteral("camera"), ColorToken::Secondary, 12).pixmap(12, 12));
    Theme::onAppearanceChange(noteIcon, [noteIcon] {
        noteIcon->setPixmap(PopoverIcons::icon(QStringLiteral("camera"), ColorToken::Secondary, 12).pixmap(12, 12));
    });
    note->addWidget(noteIcon, 0, Qt::AlignTop);
    note_ = wrappingLabel(QString(), ColorToken::Secondary, noteRow_);
    note->addWidget(note_, 1);
    layout->addWidget(noteRow_);

    coachStatusBox_ = new QWidget(page);
    coachStatusSlot_ = new QVBoxLayout(coachStatusBox_);
    coachStatusSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(coachStatusBox_);

    syncBox_ = new QWidget(page);
    auto* sync = column(syncBox_, 4);
    const QFont caption2 = Theme::font(10);
    sync_ = new QCheckBox(ZorvikNoteSyncToggles::syncLabel(), syncBox_);
    sync_->setToolTip(ZorvikNoteSyncToggles::syncHelp());
    sync_->setFont(caption2);
    private_ = new QCheckBox(ZorvikNoteSyncToggles::privateLabel(), syncBox_);
    private_->setToolTip(ZorvikNoteSyncToggles::privateHelp());
    private_->setFont(caption2);
    auto* toggles = new QHBoxLayout;
    toggles->setSpacing(12);
    toggles->addWidget(sync_);
    toggles->addWidget(private_);
    toggles->addStretch(1);
    sync->addLayout(toggles);
    project_ = new QPushButton(syncBox_);
    project_->setFont(caption2);
    project_->setFlat(true);
    // setMenu does not take ownership, so the button is also made the menu's parent. The menu
    // object stays and refreshProjectMenu replaces its items, which keeps the aboutToShow
    // connection alive.
    project_->setMenu(new QMenu(project_));
    project_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(18, 0, 0, 0);
    indented->addWidget(project_);
    indented->addStretch(1);
    sync->addLayout(indented);
    // toggled also fires on a setChecked from code; apply blocks it while it copies the snapshot
    // into the boxes, or the values would be written straight back to the state.
    connect(sync_, &QCheckBox::toggled, this, [this](bool on) { state_.setAutoSyncNotes(on); });
    connect(private_, &QCheckBox::toggled, this, [this](bool on) { state_.setMakeSyncedNotesPrivate(on); });
    // Each time the menu shows with an empty list, one load runs.
    connect(project_->menu(), &QMenu::aboutToShow, this, [this] {
        if (state_.zorvikProjects().isEmpty() && !snapshot_.projectsLoading) state_.startProjectLoad();
    });
    layout->addWidget(syncBox_);
    return page;
}

// Adds up the least widths of the buttons and moves the stop button to its own line when the row
// cannot hold them, and back when it can. With other buttons of 34, 34 and 70 px and a stop button
// of 150, the sum is 288, three gaps of 6 make it 306, and a page 300 px wide sends the button
// down. Runs on a resize and on an apply that shows a recording.
void MeetingNotesSection::placeStopButton() {
    if (!buttonsRow_ || !stopRow_) return;
    // What the row needs with the stop button in it: each shown button at its least width, and the spacing.
    int needed = 0;
    int shown = 0;
    for (int i = 0; i < buttonsRow_->count(); ++i) {
        QWidget* widget = buttonsRow_->itemAt(i)->widget();
        // The stretch has no widget. isHidden is asked and not isVisible because a button on a
        // page that is off screen is still to be counted.
        if (!widget || widget == stop_ || widget->isHidden()) continue;
        needed += std::max(widget->minimumSizeHint().width(), widget->minimumWidth());
        ++shown;
    }
    // shown leaves out the stop button, so it equals the number of gaps once that button stands in
    // the row.
    needed += std::max(stop_->minimumSizeHint().width(), stop_->minimumWidth()) + shown * buttonsRow_->spacing();
    // The width of the recording page (the section's width until the page is laid out), inside its margins.
    QWidget* page = buttonsRow_->parentWidget();
    const QMargins margins = page && page->layout() ? page->layout()->contentsMargins() : QMargins();
    const int available =
        (page && page->testAttribute(Qt::WA_Resized) ? page->width() : width()) - margins.left() - margins.right();
    const bool ownLine = available > 0 && needed > available;
    // Already in the right line: leaving now spares a new layout pass, which could resize the
    // section and lead back here.
    if (ownLine == (stopRow_->indexOf(stop_) >= 0)) return;
    if (ownLine) {
        // Both rows belong to the same page, so the button keeps its parent and its connections
        // when it changes rows.
        buttonsRow_->removeWidget(stop_);
        stopRow_->addWidget(stop_, 1);
    } else {
        stopRow_->removeWidget(stop_);
        buttonsRow_->addWidget(stop_);
    }
}

void MeetingNotesSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeStopButton();
}

// Shows a new snapshot. It is stored first, together with its presentation, because the helpers
// called below and the click handlers read the members and not the argument. The other pages keep
// old contents until an apply makes them current and fills them in the same call.
void MeetingNotesSection::apply(const PopoverSnapshot& snapshot) {
    snapshot_ = snapshot;
    presented_ = MeetingNotesPresenter::make(snapshot);
    const MeetingNotesPresenter& p = presented_;

    QWidget* page = p.content == Content::Idle ? idle_ : p.content == Content::Busy ? busy_ : recording_;
    if (content_->currentWidget() != page) {
        content_->setCurrentWidget(page);
        // FittingStack's hints depend on the page, so the layout around it has to be told to ask
        // again.
        content_->updateGeometry();
    }
    switch (p.content) {
    case Content::Idle:
        cost_->setText(p.costCaption);
        preparingRow_->setVisible(p.preparingLabel.has_value());
        if (p.preparingLabel) preparingText_->setText(*p.preparingLabel);
        break;
    case Content::Busy: busyText_->setText(p.busyText); break;
    case Content::Recording: {
        dot_->setColor(p.dot);
        stateWord_->setText(p.stateWord);
        setColor(stateWord_, p.stateWordColor);
        screenshot_->setEnabled(p.screenshotEnabled);
        coachButtonBox_->setEnabled(p.coachEnabled);
        pause_->setText(p.pauseText);
        setIcon(pause_, p.pauseIcon, ColorToken::Orange, 12);
        // The style sizes the label without its icon: room for both, whichever label shows.
        pause_->setMinimumWidth(QFontMetrics(pause_->font()).horizontalAdvance(p.pauseText) + 12 + 6 + 20);
        pause_->setToolTip(p.pauseHelp);
        // Comes after the pause button's text and least width, since both go into the sum.
        placeStopButton();
        pause_->setAccessibleName(p.pauseAccessibleName);
        pausedRow_->setVisible(p.paused);
        meter_->setVisible(!p.paused);
        meter_->setMuted(state_.isMicMuted());
        problem_->setVisible(p.recordingProblem.has_value());
        problem_->setText(p.recordingProblem.value_or(QString()));
        warning_->setVisible(p.warning != MeetingNotesPresenter::Warning::None);
        warning_->setText(p.warningText);
        warningButton_->setVisible(p.warning == MeetingNotesPresenter::Warning::PermissionMissing);
        noteRow_->setVisible(p.screenshotNote.has_value());
        if (p.screenshotNote) note_->setText(*p.screenshotNote);
        coachStatusBox_->setVisible(p.coachShown);
        coachButtonBox_->setVisible(p.coachShown);
        syncBox_->setVisible(p.syncControls);
        if (p.syncControls) {
            // Held to the end of this block: without the blockers setChecked would emit toggled
            // and the handlers would call the setters on state_.
            const QSignalBlocker blockSync(sync_), blockPrivate(private_);
            sync_->setChecked(snapshot.autoSyncNotes);
            private_->setChecked(snapshot.makeSyncedNotesPrivate);
            // Read before setVisible changes the answer. It limits the load below to the moment
            // the button turns from hidden to shown; otherwise an account without projects could
            // start another load with every apply.
            const bool menuAppears = p.projectMenu && project_->isHidden();
            project_->setVisible(p.projectMenu);
            refreshProjectMenu();
            // Shown with nothing to choose from: load the account's projects.
            if (menuAppears && snapshot.projects.isEmpty() && !snapshot.projectsLoading) state_.startProjectLoad();
        }
        break;
    }
    }
    // Outside the switch, because leaving the recording state must cancel the timer. The direct
    // update then shows the right time without waiting for the next tick.
    armClock();
    updateClock();

    progressRow_->setVisible(p.progressText.has_value());
    if (p.progressText) {
        // Before the row is laid out the label's width says little, so 260 px is the least that is
        // assumed. Cutting in the middle keeps the start and the end of the sentence; the tool tip
        // has the full text.
        progressText_->setText(QFontMetrics(progressText_->font())
                                   .elidedText(*p.progressText, Qt::ElideMiddle, std::max(progressText_->width(), 260)));
        progressText_->setToolTip(plainToolTip(*p.progressText));
    }
    jobCards_->setVisible(!snapshot.failedJobCards.isEmpty() && jobCardsSlot_->count() > 0);
    recentNotes_->setVisible(p.recentNotesTray && recentNotesSlot_->count() > 0);
}

// Rebuilds the button's label and the menu from snapshot_, so apply must have stored the new one.
// ZorvikNoteProjectMenu decides on the wording, the order and the ticks; this method copies them
// into actions.
void MeetingNotesSection::refreshProjectMenu() {
    ZorvikNoteProjectMenu::Input input;
    input.projects = snapshot_.projects;
    input.selectedProjectId = snapshot_.autoSyncProjectId;
    input.isLoading = snapshot_.projectsLoading;
    input.isLoaded = snapshot_.projectsLoaded;
    input.loadError = snapshot_.projectsLoadError;
    const ZorvikNoteProjectMenu menu = ZorvikNoteProjectMenu::make(input);
    // Project names come from the service: literal text on the button, in its tool tip and in the menu.
    project_->setText(plainButtonText(menu.label));
    project_->setToolTip(plainToolTip(menu.helpText));
    QMenu* items = project_->menu();
    // clear also deletes the actions the menu owns, and with them the connections made below, so
    // rebuilding does not pile up handlers.
    items->clear();
    for (const ZorvikNoteProjectMenu::Item& item : menu.items) {
        if (item.separatorBefore) items->addSeparator();
        QAction* action = items->addAction(plainButtonText(item.title));
        action->setCheckable(item.enabled);
        action->setChecked(item.checked);
        action->setEnabled(item.enabled);
        // Copied into the handler by value: item and menu are gone by the time of a click. An item
        // without a project passes an empty optional on.
        const std::optional<QString> id = item.projectId;
        connect(action, &QAction::triggered, this, [this, id] { state_.setAutoSyncProjectId(id); });
    }
    // Rebuilt while open (the projects arrived): its new size stays on the screen.
    if (items->isVisible()) {
        items->adjustSize();
        if (QScreen* screen = items->screen()) {
            const QRect area = screen->availableGeometry();
            // The size is first cut to the screen, then the menu is pushed inside. On an area from
            // 0 to 1919, a menu 300 px wide at x 1800 ends at 2099 and moves to x 1620. Left and
            // top are tested last, so they win.
            QRect placed(items->pos(), items->sizeHint().boundedTo(area.size()));
            if (placed.right() > area.right()) placed.moveRight(area.right());
            if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
            if (placed.left() < area.left()) placed.moveLeft(area.left());
            if (placed.top() < area.top()) placed.moveTop(area.top());
            items->setGeometry(placed);
        }
    }
}

// Keeps one timer going for the recording on show. It runs on each apply, so an active timer that
// already serves this start time is left alone, while a new start time gets a new one.
void MeetingNotesSection::armClock() {
    if (!snapshot_.recording.isRecording()) {
        clockTimer_.cancel();
        clockStartedFor_ = QDateTime();
        return;
    }
    if (clockStartedFor_ == snapshot_.recording.started && clockTimer_.isActive()) return;
    clockStartedFor_ = snapshot_.recording.started;
    // Ticks fall on whole seconds from the recording's start.
    const qint64 sinceStart = std::max<qint64>(0, snapshot_.recording.started.msecsTo(clockSource_.now()));
    // 12,345 ms after the start, 345 ms of the current second are gone, so the first tick comes in
    // 0.655 s, at 13 s. Exactly on a second it waits a full one, not zero. A start that lies in
    // the future counts as now.
    const double first = (1000 - sinceStart % 1000) / 1000.0;
    // The one-shot reaches the whole second and the repeating timer goes on from there.
    // clockTimer_ holds whichever is current, so a single cancel stops either.
    clockTimer_ = clockSource_.singleShot(Seconds(first), [this] {
        updateClock();
        clockTimer_ = clockSource_.repeating(Seconds(1), [this] { updateClock(); }, Clock::Precision::Precise);
    });
}

// Works the time out afresh rather than adding a second, so a late tick leaves no lasting error.
// Without a timeline elapsedSeconds gives 0 and the clock reads "00:00".
void MeetingNotesSection::updateClock() {
    if (!snapshot_.recording.isRecording()) return;
    clock_->setText(MeetingNotesPresenter::elapsedString(
        MeetingNotesPresenter::elapsedSeconds(
            snapshot_.timeline, snapshot_.timeline ? snapshot_.timeline->wallAt(clockSource_) : clockSource_.now())));
}

}  // namespace tz::popover
